"""Clients that are careless or hostile, and a command line that asks for too much:
each costs only its own connection, and the bridge says what it refused."""

from __future__ import annotations

import socket
import subprocess
import threading
import time

import pytest

from conftest import BRIDGE, connect, raw_client, read_until, wait_for

LISTEN = ["--listen", "127.0.0.1:0"]


def watcher(bridge):
    """A client in raw mode whose frames prove the bridge still serves the others."""
    return raw_client(bridge.address)


def frames_arrive(sim, s, tag: int) -> bool:
    time.sleep(0.15)
    sim.frames(f"{tag:03X}#01")
    return f"< frame {tag:03X} ".encode() in read_until(s, f"< frame {tag:03X} ".encode())


# (what a client sends, what it is answered): the connection stays after each.
BAD_MESSAGES = [
    (b"hello world>", b"< error a message starts with < >"),
    (b"junk < echo >", b"< error text before < >"),
    (b"< >", b"< error empty message >"),
    (b"< frobnicate >", b"< error unknown command >"),
    (b"< send 123 1 11 >", b"< error not in raw mode >"),
    (b"< rawmode >", b"< error open a bus first >"),
    (b"< open can9 >", b"< error no such bus >"),
    (b"\x00\xff\xfe<\x01>", b"< error text before < >"),
]


@pytest.mark.parametrize("sent,answer", BAD_MESSAGES)
def test_a_bad_message_gets_an_error_and_the_connection_stays(sim, start_bridge, sent, answer):
    bridge = start_bridge("socketcand", sim, *LISTEN)
    s = connect(bridge.address)
    read_until(s, b"< hi >")
    s.sendall(sent)
    assert read_until(s, answer).endswith(answer)
    s.sendall(b"< open can0 >< rawmode >")
    read_until(s, b"< ok >< ok >")
    assert frames_arrive(sim, s, 0x101)


def test_bad_sends_in_raw_mode_are_answered_and_send_nothing(sim, start_bridge):
    bridge = start_bridge("socketcand", sim, *LISTEN)
    s = raw_client(bridge.address)
    s.sendall(b"< send 123 2 11 >< send 20000000 0 >< send 1 9 >< send XYZ 0 >< echo >")
    text = read_until(s, b"< echo >")
    assert text.count(b"< error ") == 4
    s.close()
    bridge.stop()
    sim.stop()
    assert sim.logged() == []


def test_an_over_long_message_closes_only_its_connection(sim, start_bridge):
    bridge = start_bridge("socketcand", sim, *LISTEN, "--json")
    other = watcher(bridge)
    s = raw_client(bridge.address)
    s.sendall(b"< send " + b"1" * 5000)
    assert b"< error message too long >" in read_until(s, b"< error message too long >")
    assert s.recv(100) == b""
    assert frames_arrive(sim, other, 0x102)
    assert bridge.stop() == 0


def test_half_a_message_then_gone_sends_nothing_and_costs_nothing(sim, start_bridge):
    bridge = start_bridge("socketcand", sim, *LISTEN)
    other = watcher(bridge)
    for half in (b"< send 12", b"< send 123 2 11 2", b"< open ca", b"<"):
        s = raw_client(bridge.address)
        s.sendall(half)
        s.close()
    assert frames_arrive(sim, other, 0x103)
    other.sendall(b"< send 7 1 77 >< echo >")
    read_until(other, b"< echo >")
    time.sleep(0.5)
    bridge.stop()
    sim.stop()
    assert [f for f in sim.logged() if not f.startswith("103#")] == ["007#77"]


def test_fifty_connects_in_a_loop_leave_the_bridge_serving(sim, start_bridge):
    bridge = start_bridge("socketcand", sim, *LISTEN, "--json")
    for n in range(50):
        s = socket.create_connection(bridge.address, timeout=10)
        if n % 2:
            read_until(s, b"< hi >")
            s.sendall(b"< open can0 >")
        if n % 5 == 0:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        s.close()
    other = watcher(bridge)
    assert frames_arrive(sim, other, 0x104)
    other.close()
    assert wait_for(lambda: bridge.process.poll() is None)
    assert bridge.stop() == 0
    assert bridge.json_lines()[-1]["clients"] == 0


def test_clients_past_the_limit_are_turned_away(sim, start_bridge):
    bridge = start_bridge("socketcand", sim, *LISTEN, "--max-clients", "3", "--json")
    kept = [raw_client(bridge.address) for _ in range(3)]
    extra = connect(bridge.address)
    assert read_until(extra, b"< error too many clients >") == b"< error too many clients >"
    assert extra.recv(100) == b""
    kept.pop().close()
    assert wait_for(lambda: _greets(bridge.address), 5)
    assert bridge.stop() == 0
    assert bridge.json_lines()[-1]["refused"] >= 1


def _greets(address) -> bool:
    s = connect(address)
    try:
        return s.recv(100) == b"< hi >"
    finally:
        s.close()


def test_an_address_outside_allow_is_turned_away(sim, start_bridge):
    bridge = start_bridge("socketcand", sim, *LISTEN, "--allow", "127.0.0.1/32")
    outsider = socket.socket()
    outsider.bind(("127.0.0.2", 0))
    outsider.settimeout(10)
    outsider.connect(bridge.address)
    assert read_until(outsider, b"< error address not allowed >") == b"< error address not allowed >"
    assert outsider.recv(100) == b""
    assert _greets(bridge.address)


def test_listening_beyond_loopback_warns(start_sim, start_bridge):
    bridge = start_bridge("socketcand", start_sim(), "--listen", "0.0.0.0:0", "--allow",
                          "127.0.0.0/8")
    assert "warning" in bridge.errors() and "no authentication" in bridge.errors()
    assert bridge.address[0] == "0.0.0.0"
    assert _greets(("127.0.0.1", bridge.address[1]))
    quiet = start_bridge("socketcand", start_sim(), *LISTEN)
    assert "warning" not in quiet.errors()


def test_the_default_listens_on_loopback_only(sim, start_bridge):
    bridge = start_bridge("socketcand", sim)
    assert bridge.words[2] == "127.0.0.1:29536"


@pytest.mark.parametrize("args,code", [
    (["socketcand", "--port", "COM0"], 2),
    (["socketcand", "--port", "nonsense"], 2),
    (["socketcand", "--port", "1", "--listen", "nowhere"], 2),
    (["socketcand", "--port", "1", "--listen", "127.0.0.1:70000"], 2),
    (["socketcand", "--port", "1", "--allow", "10.0.0.0/40"], 2),
    (["socketcand", "--port", "1", "--max-clients", "0"], 2),
    (["slcan"], 2),
    (["telnet", "--port", "1"], 2),
    # A pseudo-terminal that is not there: the library cannot open it.
    (["socketcand", "--port", "COM1999"], 4),
])
def test_a_bad_command_line_or_no_adapter(args, code):
    done = subprocess.run([BRIDGE, *args], capture_output=True, text=True, timeout=30)
    assert done.returncode == code, done.stderr
    assert done.stdout == ""


def test_a_port_in_use_is_exit_1(sim):
    holder = socket.socket()
    holder.bind(("127.0.0.1", 0))
    holder.listen()
    port = holder.getsockname()[1]
    done = subprocess.run([BRIDGE, "socketcand", "--port", sim.com, "--listen",
                           f"127.0.0.1:{port}"], capture_output=True, text=True, timeout=30)
    holder.close()
    assert done.returncode == 1, done.stderr
    assert "in use" in done.stderr


def test_a_client_that_floods_errors_and_never_reads_is_closed(sim, start_bridge):
    bridge = start_bridge("socketcand", sim, *LISTEN)
    other = watcher(bridge)
    s = connect(bridge.address)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    read_until(s, b"< hi >")
    closed = threading.Event()

    def flood():
        try:
            for _ in range(200000):
                s.sendall(b"<x>" * 100)
        except OSError:
            closed.set()

    sender = threading.Thread(target=flood)
    sender.start()
    sender.join(timeout=40)
    assert closed.is_set(), "the bridge kept a client that reads none of its answers"
    assert frames_arrive(sim, other, 0x105)
    assert bridge.process.poll() is None

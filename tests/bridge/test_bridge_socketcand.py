"""kova-bridge socketcand against kova-sim, with python-can's own socketcand client and
can.logger, and clients written by hand where python-can cannot say what is tested."""

from __future__ import annotations

import logging
import signal
import socket
import threading
import time

import can
import pytest

from conftest import CHECK_ID, CHECK_REPLY, REPLY_OK_ID, connect, raw_client, read_until, wait_for
from shared_fixtures import recv_frames, start_can_logger, stop_can_logger

LISTEN = ["--listen", "127.0.0.1:0"]

# python-can's client warns of every message that a read cuts in two: at thousands of
# frames a second, the warnings alone would slow the reading client down.
logging.getLogger("can.interfaces.socketcand.socketcand").setLevel(logging.ERROR)


def bus_of(bridge) -> can.BusABC:
    host, port = bridge.address
    return can.Bus(interface="socketcand", channel="can0", host=host, port=port)


def test_a_node_answers_its_check_through_the_bridge(sim, start_bridge):
    bridge = start_bridge("socketcand", sim, *LISTEN, "--bitrate", "500000", "--extended")
    assert bridge.words[1] == "socketcand" and bridge.words[3] == "can0"
    with bus_of(bridge) as bus:
        bus.send(can.Message(arbitration_id=CHECK_ID, is_extended_id=True, dlc=0, data=b""))
        replies = [m for m in recv_frames(bus, 1, timeout=5) if m.arbitration_id == REPLY_OK_ID]
    assert replies and bytes(replies[0].data) == CHECK_REPLY
    assert abs(replies[0].timestamp - time.time()) < 60
    assert bridge.stop() == 0


# Frames as another node puts them on the bus (cansend syntax), and what a socketcand
# client reads: (id, data). The protocol carries no remote flag; remote frames come
# without data.
FROM_BUS = [
    ("123#DEADBEEF", (0x123, b"\xde\xad\xbe\xef")),
    ("1ABCDEF0#0011223344556677", (0x1ABCDEF0, bytes.fromhex("0011223344556677"))),
    ("000#", (0x000, b"")),
    ("7FF#R", (0x7FF, b"")),
    ("00000042#R2", (0x42, b"")),
    ("456#AA55A5", (0x456, b"\xaa\x55\xa5")),
]


def test_frames_of_every_kind_reach_the_client(sim, start_bridge):
    bridge = start_bridge("socketcand", sim, *LISTEN)
    with bus_of(bridge) as bus:
        time.sleep(0.3)  # the bridge holds frames a moment behind the raw mode's "< ok >"
        sim.frames(*(text for text, _ in FROM_BUS))
        got = recv_frames(bus, len(FROM_BUS))
    assert [(m.arbitration_id, bytes(m.data)) for m in got] == [want for _, want in FROM_BUS]


def test_frames_of_every_kind_reach_the_bus(sim, start_bridge):
    bridge = start_bridge("socketcand", sim, *LISTEN)
    s = raw_client(bridge.address)
    s.sendall(b"< send 123 2 de ad >< send 12345678 1 1 >< send 0007 0 >"
              b"< send 7FF 3 R >< send 1FFFFFFF 8 1 2 3 4 5 6 7 8 >< echo >")
    read_until(s, b"< echo >")
    s.close()
    assert wait_for(lambda: bridge.process.poll() is None)
    time.sleep(0.5)
    bridge.stop()
    sim.stop()
    assert sim.logged() == ["123#DEAD", "12345678#01", "00000007#", "7FF#R3",
                            "1FFFFFFF#0102030405060708"]


def test_can_logger_writes_what_the_bus_carried(sim, start_bridge, tmp_path):
    bridge = start_bridge("socketcand", sim, *LISTEN)
    host, port = bridge.address
    out = tmp_path / "bus.log"
    logger = start_can_logger("/usr/bin/python3", ["-i", "socketcand", "-c", "can0", f"--host={host}",
                                                   f"--port={port}"], out)
    time.sleep(0.5)
    sim.frames("100#01", "1ABCDEF0#0203", "200#")
    # The logger writes its file through a buffer: what it got shows once it closes.
    time.sleep(1.5)
    stop_can_logger(logger)
    logged = [(m.arbitration_id, bytes(m.data)) for m in can.CanutilsLogReader(str(out))]
    assert logged == [(0x100, b"\x01"), (0x1ABCDEF0, b"\x02\x03"), (0x200, b"")]


FLOOD = 3000


def flood(sim, count: int, first: int = 0) -> None:
    """count frames, each with its number in its data, in one burst of control lines."""
    sim.frames(*(f"{0x300 + (i % 0x100):03X}#{i:08X}" for i in range(first, first + count)))


def numbers(frames):
    return [int.from_bytes(bytes(m.data), "big") for m in frames]


def test_a_flood_reaches_two_clients_whole_and_in_order(start_sim, start_bridge):
    sim = start_sim("--node", "1", "--physical")
    bridge = start_bridge("socketcand", sim, *LISTEN, "--json")
    with bus_of(bridge) as first, bus_of(bridge) as second:
        time.sleep(0.3)
        results = {}

        def receive(name, bus):
            results[name] = recv_frames(bus, FLOOD, timeout=40)

        threads = [threading.Thread(target=receive, args=(n, b))
                   for n, b in (("first", first), ("second", second))]
        for t in threads:
            t.start()
        flood(sim, FLOOD)
        for t in threads:
            t.join()
    for name in ("first", "second"):
        assert numbers(results[name]) == list(range(FLOOD)), name
    assert bridge.stop() == 0
    last = bridge.json_lines()[-1]
    assert last["state"] == "stopped"
    assert last["from_bus"] >= FLOOD and last["dropped"] == 0


def read_until_quiet(s, quiet: float = 1.0, timeout: float = 30.0) -> str:
    data = b""
    deadline = time.monotonic() + timeout
    s.settimeout(quiet)
    while time.monotonic() < deadline:
        try:
            chunk = s.recv(65536)
        except TimeoutError:
            break
        if not chunk:
            break
        data += chunk
    return data.decode()


def test_a_client_that_never_reads_costs_the_others_nothing(start_sim, start_bridge):
    # Bus timing as on a real bus: the flood comes at the adapter's full rate.
    sim = start_sim("--node", "1", "--physical")
    bridge = start_bridge("socketcand", sim, *LISTEN, "--json")
    idle = connect(bridge.address)
    # A small receive window, so that the bridge's queue for it fills within the flood.
    idle.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    read_until(idle, b"< hi >")
    idle.sendall(b"< open can0 >< rawmode >")
    read_until(idle, b"< ok >< ok >")
    total = 4 * FLOOD
    with bus_of(bridge) as reader:
        time.sleep(0.3)
        flood(sim, total)
        got = recv_frames(reader, total, timeout=60)
    assert numbers(got) == list(range(total))
    # Now it reads: what it was given is in order, and it hears of all the rest.
    text = read_until_quiet(idle)
    messages = [m.strip() for m in text.split(">")]
    given = [int(m.split()[4], 16) for m in messages if m.startswith("< frame")]
    told = [int(m.split()[2]) for m in messages if m.endswith("frames dropped")]
    assert given == sorted(given) and len(set(given)) == len(given)
    assert told and len(given) + sum(told) == total
    idle.close()
    assert bridge.stop() == 0
    assert bridge.json_lines()[-1]["dropped"] == sum(told)


def test_sends_of_several_clients_all_reach_the_bus_each_in_its_order(sim, start_bridge):
    bridge = start_bridge("socketcand", sim, *LISTEN)
    clients = [raw_client(bridge.address) for _ in range(3)]
    per_client = 150

    def send_all(index, s):
        for n in range(per_client):
            s.sendall(f"< send {0x600 + index:X} 2 {n >> 8:02X} {n & 0xFF:02X} >".encode())
        s.sendall(b"< echo >")
        read_until(s, b"< echo >", timeout=30)

    threads = [threading.Thread(target=send_all, args=(i, s)) for i, s in enumerate(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    time.sleep(1.0)
    for s in clients:
        s.close()
    bridge.stop()
    sim.stop()
    logged = sim.logged()
    for index in range(3):
        mine = [int(f.split("#")[1], 16) for f in logged if f.startswith(f"{0x600 + index:X}#")]
        assert mine == list(range(per_client)), index


def test_the_adapter_vanishing_ends_every_connection_and_the_bridge_with_4(sim, start_bridge):
    bridge = start_bridge("socketcand", sim, *LISTEN)
    clients = [raw_client(bridge.address) for _ in range(2)]
    sim.control("vanish")
    for s in clients:
        assert b"< error adapter gone >" in read_until(s, b"< error adapter gone >", timeout=15)
        s.settimeout(5)
        assert s.recv(100) == b""  # and then closed
    assert bridge.wait(15) == 4
    assert "adapter is gone" in bridge.errors()


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP])
def test_a_signal_closes_every_connection_and_the_port(sim, start_bridge, sig):
    bridge = start_bridge("socketcand", sim, *LISTEN)
    clients = [raw_client(bridge.address) for _ in range(2)]
    assert bridge.stop(sig) == 0
    for s in clients:
        assert b"< error bridge stopped >" in read_until(s, b"< error bridge stopped >")
        assert s.recv(100) == b""
    with pytest.raises(ConnectionRefusedError):
        connect(bridge.address, timeout=2)

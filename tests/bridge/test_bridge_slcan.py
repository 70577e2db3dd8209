"""kova-bridge slcan against kova-sim, with python-can's own slcan interface and
can.logger on the terminal the bridge makes, and by hand on that terminal for the
answers python-can does not read."""

from __future__ import annotations

import os
import select
import signal
import subprocess
import time
import tty

import can
import pytest

from conftest import CHECK_ID, CHECK_REPLY, REPLY_OK_ID
from shared_fixtures import recv_frames, start_can_logger, stop_can_logger


def start_slcan(start_bridge, sim, tmp_path, *args):
    link = tmp_path / "slcan0"
    bridge = start_bridge("slcan", sim, "--link", str(link), *args)
    assert bridge.words[1] == "slcan" and bridge.words[3] == str(link)
    assert os.path.realpath(link) == bridge.terminal
    return bridge, str(link)


def bus_of(path: str, **kwargs) -> can.BusABC:
    return can.Bus(interface="slcan", channel=path, sleep_after_open=0, **kwargs)


class Terminal:
    """The terminal's client side by hand: commands in, answers out, byte for byte."""

    def __init__(self, path: str) -> None:
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)

    def read_for(self, seconds: float) -> bytes:
        data = b""
        deadline = time.monotonic() + seconds
        while (left := deadline - time.monotonic()) > 0:
            ready, _, _ = select.select([self.fd], [], [], left)
            if not ready:
                break
            try:
                chunk = os.read(self.fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
        return data

    def ask(self, command: bytes, answers: int = 1, timeout: float = 5.0) -> bytes:
        """Sends command and returns what came back, up to answers terminators."""
        os.write(self.fd, command)
        data = b""
        deadline = time.monotonic() + timeout
        while sum(data.count(t) for t in (b"\r", b"\a")) < answers:
            left = deadline - time.monotonic()
            assert left > 0, f"{command!r}: only {data!r}"
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                data += os.read(self.fd, 4096)
        return data

    def close(self) -> None:
        os.close(self.fd)


def test_a_node_answers_its_check_through_the_terminal(sim, start_bridge, tmp_path):
    bridge, path = start_slcan(start_bridge, sim, tmp_path)
    with bus_of(path, bitrate=500000) as bus:
        assert bus.get_version(2) == (1, 1)
        assert bus.get_serial_number(2) == "KOVA"
        bus.send(can.Message(arbitration_id=CHECK_ID, is_extended_id=True, dlc=0, data=b""))
        replies = [m for m in recv_frames(bus, 1, timeout=5) if m.arbitration_id == REPLY_OK_ID]
    assert replies and bytes(replies[0].data) == CHECK_REPLY and replies[0].is_extended_id
    assert bridge.stop(signal.SIGHUP) == 0  # the terminal it ran in closed
    assert not os.path.lexists(path)  # the link goes with the bridge


FROM_BUS = [
    ("123#DEADBEEF", (0x123, False, False, 4, b"\xde\xad\xbe\xef")),
    ("1ABCDEF0#0011223344556677", (0x1ABCDEF0, True, False, 8, bytes.fromhex("0011223344556677"))),
    ("000#", (0x000, False, False, 0, b"")),
    ("7FF#R", (0x7FF, False, True, 0, b"")),
    ("00000042#R2", (0x42, True, True, 2, b"")),
]


def test_frames_of_every_kind_both_ways(sim, start_bridge, tmp_path):
    bridge, path = start_slcan(start_bridge, sim, tmp_path)
    with bus_of(path) as bus:
        sim.frames(*(text for text, _ in FROM_BUS))
        got = recv_frames(bus, len(FROM_BUS))
        assert [(m.arbitration_id, m.is_extended_id, m.is_remote_frame, m.dlc, bytes(m.data))
                for m in got] == [want for _, want in FROM_BUS]
        for text, (ident, extended, remote, dlc, data) in FROM_BUS:
            bus.send(can.Message(arbitration_id=ident, is_extended_id=extended,
                                 is_remote_frame=remote, dlc=dlc, data=data))
        time.sleep(1.0)
    bridge.stop()
    sim.stop()
    # The bus log holds the frames put on the bus, then those python-can sent back.
    assert sim.logged() == [text for text, _ in FROM_BUS] * 2


def test_can_logger_writes_what_the_bus_carried(sim, start_bridge, tmp_path):
    bridge, path = start_slcan(start_bridge, sim, tmp_path)
    out = tmp_path / "bus.log"
    logger = start_can_logger("/usr/bin/python3", ["-i", "slcan", "-c", path, "-b", "500000",
                                                   "--sleep-after-open=0"], out)
    # The logger says it is connected once its open command is written; on a loaded
    # machine the bridge may not have opened the channel for it yet.
    time.sleep(1.0)
    sim.frames("100#01", "1ABCDEF0#0203", "200#")
    time.sleep(1.5)  # the logger writes through a buffer: its file is whole once it closes
    stop_can_logger(logger)
    logged = [(m.arbitration_id, m.is_extended_id, bytes(m.data))
              for m in can.CanutilsLogReader(str(out))]
    assert logged == [(0x100, False, b"\x01"), (0x1ABCDEF0, True, b"\x02\x03"), (0x200, False, b"")]


def check_answered(terminal: Terminal) -> bool:
    terminal.ask(b"T000000140\r")  # the Check of node 1
    return b"T0000001E80001000000040000\r" in terminal.read_for(1.0)


def test_the_bit_rate_command_sets_the_adapter(sim, start_bridge, tmp_path):
    bridge, path = start_slcan(start_bridge, sim, tmp_path)
    t = Terminal(path)
    # At 125 kbit/s the adapter no longer hears the node at 500 kbit/s; back at 500 it does.
    assert t.ask(b"S4\r") == b"\r"
    assert t.ask(b"O\r") == b"\r"
    assert not check_answered(t)
    assert t.ask(b"S6\r") == b"\a"  # not while the channel is open
    assert t.ask(b"C\r") == b"\r"
    assert t.ask(b"S6\r") == b"\r"
    assert t.ask(b"O\r") == b"\r"
    assert check_answered(t)
    t.close()
    assert bridge.stop() == 0


def test_a_bit_rate_the_adapter_does_not_take_is_refused(start_sim, start_bridge, tmp_path):
    sim = start_sim("--node", "1")
    bridge, path = start_slcan(start_bridge, sim, tmp_path, "--bitrate", "500000")
    sim.control("vanish")
    t = Terminal(path)
    assert t.ask(b"S6\r", timeout=10) in (b"\a", b"")
    t.close()
    assert bridge.wait(15) == 4


# (commands, what the terminal answers): the channel's states, listen only, the
# answers with values, timestamps, and what is refused.
DIALOGUES = [
    ([b"V\r", b"N\r", b"F\r"], b"V0101\rNKOVA\rF00\r"),
    ([b"t1230\r"], b"\a"),                                # not open: nothing is sent
    ([b"L\r", b"t1230\r", b"O\r", b"C\r"], b"\r\a\a\r"),  # listening only; open twice
    ([b"O\r", b"t1232AABB\r", b"T123456780\r", b"r1232\r", b"C\r"], b"\rz\rZ\rz\r\r"),
    ([b"O\r", b"t12\r", b"X\r", b"S9\r", b"t8000\r", b"\r"], b"\r\a\a\a\a\r"),
    ([b"Z1\r", b"Z0\r", b"Z7\r"], b"\r\r\a"),
]


@pytest.mark.parametrize("commands,answers", DIALOGUES)
def test_answers(sim, start_bridge, tmp_path, commands, answers):
    bridge, path = start_slcan(start_bridge, sim, tmp_path)
    t = Terminal(path)
    got = b"".join(t.ask(c) for c in commands)
    t.close()
    assert got == answers
    bridge.stop()
    sim.stop()
    sent = [line for line in sim.logged()]
    assert sent == (["123#AABB", "12345678#", "123#R2"] if b"z\rZ\rz\r" in answers else [])


def test_timestamps_and_listening(sim, start_bridge, tmp_path):
    bridge, path = start_slcan(start_bridge, sim, tmp_path)
    t = Terminal(path)
    assert t.ask(b"Z1\r") + t.ask(b"L\r") == b"\r\r"
    sim.frames("321#0102")
    line = t.read_for(1.0)
    assert line.startswith(b"t32120102") and line.endswith(b"\r") and len(line) == 14
    assert int(line[9:13], 16) < 60000
    t.close()


def test_an_over_long_line_is_refused_and_the_terminal_stays(sim, start_bridge, tmp_path):
    bridge, path = start_slcan(start_bridge, sim, tmp_path)
    t = Terminal(path)
    os.write(t.fd, b"t" * 5000)
    assert t.read_for(1.0) == b"\a"
    # The rest of that line is dropped up to its end; the next one is heard.
    assert t.ask(b"tttt\rV\r") == b"V0101\r"
    t.close()
    assert bridge.process.poll() is None


def test_the_adapter_vanishing_ends_the_bridge_with_4(sim, start_bridge, tmp_path):
    bridge, path = start_slcan(start_bridge, sim, tmp_path)
    t = Terminal(path)
    assert t.ask(b"O\r") == b"\r"
    sim.control("vanish")
    assert bridge.wait(15) == 4
    assert t.read_for(1.0) == b""  # the terminal has gone with it
    t.close()
    assert not os.path.lexists(path)


def test_a_client_that_only_sends_gets_every_frame_onto_the_bus_in_order(
        sim, start_bridge, tmp_path):
    bridge, path = start_slcan(start_bridge, sim, tmp_path)
    count = 3000
    with bus_of(path) as bus:
        for n in range(count):  # python-can never reads the answers to its sends
            bus.send(can.Message(arbitration_id=0x500, is_extended_id=False,
                                 data=n.to_bytes(2, "big")))
        time.sleep(1.5)
    assert bridge.stop() == 0
    sim.stop()
    assert [int(f.split("#")[1], 16) for f in sim.logged()] == list(range(count))


def test_a_client_that_stops_reading_is_told_of_its_losses(sim, start_bridge, tmp_path):
    bridge, path = start_slcan(start_bridge, sim, tmp_path, "--json")
    t = Terminal(path)
    assert t.ask(b"O\r") == b"\r"
    total = 12000
    sim.frames(*(f"{0x300 + (i % 0x100):03X}#{i:08X}" for i in range(total)))
    time.sleep(2.0)  # nothing read meanwhile: the terminal's buffer and the queue fill
    data = b""
    while chunk := t.read_for(0.5):  # until the line has been quiet for half a second
        data += chunk
    lines = data.split(b"\r")
    given = [int(line[5:13], 16) for line in lines if line.startswith(b"t")]
    assert given == sorted(given) and 0 < len(given) < total
    assert t.ask(b"F\r") == b"F08\r"  # frames were dropped
    assert t.ask(b"F\r") == b"F00\r"  # none since
    t.close()
    assert bridge.stop() == 0
    # Every frame that reached the bridge was given or counted; on a loaded machine the
    # sim's flood may not all reach it.
    last = bridge.json_lines()[-1]
    assert last["from_bus"] <= total and last["dropped"] == last["from_bus"] - len(given)


def test_link_never_replaces_a_file(sim, tmp_path):
    from conftest import BRIDGE

    precious = tmp_path / "precious"
    precious.write_text("keep me")
    done = subprocess.run([BRIDGE, "slcan", "--port", sim.com, "--link", str(precious)],
                          capture_output=True, text=True, timeout=30)
    assert done.returncode == 1 and "not a symbolic link" in done.stderr
    assert precious.read_text() == "keep me"


@pytest.fixture
def serial_pair(tmp_path):
    """Two pseudo-terminals joined by socat, as a virtual COM pair joins two ports."""
    a, b = tmp_path / "pairA", tmp_path / "pairB"
    socat = subprocess.Popen(["socat", f"pty,raw,echo=0,link={a}", f"pty,raw,echo=0,link={b}"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while not (a.exists() and b.exists()) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert a.exists() and b.exists(), "socat made no pair"
    yield str(a), str(b)
    socat.terminate()
    socat.wait()


def test_slcan_on_one_end_of_a_serial_pair(sim, start_bridge, serial_pair):
    near, far = serial_pair
    bridge = start_bridge("slcan", sim, "--serial", near)
    assert bridge.words[1:] == ["slcan", near]
    with bus_of(far, bitrate=500000) as bus:
        bus.send(can.Message(arbitration_id=CHECK_ID, is_extended_id=True, dlc=0, data=b""))
        replies = [m for m in recv_frames(bus, 1, timeout=5) if m.arbitration_id == REPLY_OK_ID]
        sim.frames("123#4567")
        more = recv_frames(bus, 1, timeout=5)
    assert replies and bytes(replies[0].data) == CHECK_REPLY
    assert [(m.arbitration_id, bytes(m.data)) for m in more] == [(0x123, b"\x45\x67")]
    assert bridge.stop() == 0

"""can.Bus(interface="kova") against kova-sim through the real library."""

from __future__ import annotations

import subprocess
import threading
import time

import can
import pytest

import kova
from conftest import FLASH
from shared_fixtures import recv_frames

CHECK_ID = 0x14  # node 1, code 04 (Check)
REPLY_OK_ID = 0x1E  # node 1, code 0E (ReplyOk)


def open_bus(sim, **kwargs) -> can.BusABC:
    return can.Bus(interface="kova", channel=sim.com, bitrate=500000, **kwargs)


def test_a_node_answers_its_check_frame_with_eight_bytes(sim):
    with open_bus(sim) as bus:
        bus.send(can.Message(arbitration_id=CHECK_ID, is_extended_id=True, dlc=0, data=b""))
        reply = bus.recv(2.0)
    assert reply is not None
    assert (reply.arbitration_id, reply.is_extended_id, reply.dlc) == (REPLY_OK_ID, True, 8)
    # Version 0x00010000 and flash size 0x00040000, most significant byte first.
    assert bytes(reply.data) == bytes.fromhex("0001000000040000")
    assert reply.channel == sim.com
    assert abs(reply.timestamp - time.time()) < 60


def test_frames_arrive_as_sent_on_the_bus(sim):
    sent = ["123#DEADBEEF", "12345678#1122", "7FF#R", "00000001#R3", "000#", "1FFFFFFF#0102030405060708"]
    expected = [
        (0x123, False, False, 4, b"\xde\xad\xbe\xef"),
        (0x12345678, True, False, 2, b"\x11\x22"),
        (0x7FF, False, True, 0, b""),
        (0x1, True, True, 3, b""),
        (0x000, False, False, 0, b""),
        (0x1FFFFFFF, True, False, 8, bytes(range(1, 9))),
    ]
    with open_bus(sim) as bus:
        sim.frames(*sent)
        got = recv_frames(bus, len(sent))
    assert [(m.arbitration_id, m.is_extended_id, m.is_remote_frame, m.dlc, bytes(m.data)) for m in got] == expected


def test_recv_time_outs(sim):
    with open_bus(sim) as bus:
        start = time.monotonic()
        assert bus.recv(0) is None
        assert bus.recv(0.3) is None
        waited = time.monotonic() - start
        assert 0.29 <= waited < 3

        # A frame already there is returned at once, even with a time-out of 0.
        sim.frames("100#01")
        assert recv_frames(bus, 1)[0].arbitration_id == 0x100
        sim.frames("101#02")
        time.sleep(0.3)
        msg = bus.recv(0)
        assert msg is not None and msg.arbitration_id == 0x101

        # No time-out: the wait lasts until a frame comes.
        timer = threading.Timer(0.3, sim.frames, ["102#03"])
        timer.start()
        msg = bus.recv()
        timer.join()
        assert msg is not None and msg.arbitration_id == 0x102


def test_filters_pass_only_matching_frames(sim):
    filters = [
        {"can_id": 0x120, "can_mask": 0x7F0, "extended": False},
        {"can_id": 0x1ABCDE00, "can_mask": 0x1FFFFF00, "extended": True},
    ]
    with open_bus(sim, can_filters=filters) as bus:
        sim.frames("100#", "123#01", "00000123#02", "1ABCDE42#03", "1ABCDF42#04", "12F#05")
        got = recv_frames(bus, 3)
        assert bus.recv(0.3) is None
    assert [(m.arbitration_id, m.is_extended_id) for m in got] == [
        (0x123, False),
        (0x1ABCDE42, True),
        (0x12F, False),
    ]


@pytest.mark.parametrize(
    "message, complaint",
    [
        (can.Message(arbitration_id=1, is_fd=True, data=b"x" * 12), "CAN FD"),
        (can.Message(is_error_frame=True), "error frames"),
        (can.Message(arbitration_id=0x800, is_extended_id=False), "standard identifier"),
    ],
)
def test_send_refuses_what_the_adapter_cannot_send(sim, message, complaint):
    with open_bus(sim) as bus:
        with pytest.raises(can.CanOperationError, match=complaint):
            bus.send(message)


def test_sent_frames_reach_the_bus_with_their_kind(sim):
    messages = [
        can.Message(arbitration_id=0x123, is_extended_id=False, data=b"\x01\x02"),
        can.Message(arbitration_id=0x1234567, is_extended_id=True, data=b""),
        can.Message(arbitration_id=0x55, is_extended_id=False, is_remote_frame=True, dlc=5),
    ]
    with open_bus(sim) as bus:
        for m in messages:
            bus.send(m)
        time.sleep(0.3)
    sim.stop()
    assert sim.logged() == ["123#0102", "01234567#", "055#R5"]


def test_a_flood_at_the_bus_rate_arrives_whole_and_in_order(start_sim):
    # 3000 frames of 8 bytes back to back at 500 kbit/s take about a second on the bus;
    # the line runs at 2 Mbaud, so that it is not what limits them.
    sim = start_sim("--physical", "--node", "1")
    count = 3000
    with open_bus(sim, baud=2000000) as bus:
        sim.frames(*(f"{0x100 + i % 0x400:03X}#{i:016X}" for i in range(count)))
        got = recv_frames(bus, count, timeout=30)
        assert bus.recv(0.2) is None
    numbers = [int.from_bytes(m.data, "big") for m in got]
    assert numbers == list(range(count))
    assert [m.arbitration_id for m in got] == [0x100 + i % 0x400 for i in range(count)]
    assert all(a.timestamp <= b.timestamp for a, b in zip(got, got[1:]))


def test_one_link_per_process(sim):
    with open_bus(sim) as bus:
        with pytest.raises(can.CanInitializationError, match="one link per process"):
            open_bus(sim)
        with pytest.raises(kova.KovaError, match="one link per process"):
            kova.Link(sim.com)
        # The first bus still has its port.
        sim.frames("321#AA")
        assert [m.arbitration_id for m in recv_frames(bus, 1)] == [0x321]


def test_shutdown_then_a_new_bus_works(sim):
    bus = open_bus(sim)
    waiter_error = []

    def wait_forever():
        try:
            bus.recv()
        except can.CanOperationError as e:
            waiter_error.append(e)

    waiter = threading.Thread(target=wait_forever)
    waiter.start()
    time.sleep(0.1)
    bus.shutdown()
    waiter.join(10)
    assert not waiter.is_alive() and waiter_error, "a recv() without time-out must end at shutdown"
    bus.shutdown()  # twice is harmless
    with pytest.raises(can.CanOperationError):
        bus.send(can.Message(arbitration_id=1))

    with open_bus(sim) as again:
        sim.frames("456#")
        assert [m.arbitration_id for m in recv_frames(again, 1)] == [0x456]
    with kova.Link(sim.com) as link:
        link.init(500000)
        assert link.node_check(1) == (0x00010000, 0x00040000)


def test_a_port_that_does_not_open_is_an_initialization_error(tmp_path):
    with pytest.raises(can.CanInitializationError, match=r"COM1999 \(/dev/pts/999\)"):
        can.Bus(interface="kova", channel="COM1999")
    with pytest.raises(can.CanInitializationError, match="no port number"):
        can.Bus(interface="kova", channel=str(tmp_path))
    # Nothing is left holding the link.
    with pytest.raises(can.CanInitializationError, match="cannot open"):
        can.Bus(interface="kova", channel="/dev/pts/999")


def test_detect_available_configs_lists_the_ports_the_library_finds():
    listed = subprocess.run([FLASH, "list"], capture_output=True, text=True, check=True).stdout
    ports = [line.split()[0] for line in listed.splitlines() if line.startswith("COM")]
    configs = can.detect_available_configs(interfaces="kova")
    assert configs == [{"interface": "kova", "channel": p} for p in ports]


def test_sends_from_several_threads_do_not_mix(sim):
    # python-can's periodic task sends from its own thread while the program sends too.
    with open_bus(sim) as bus:
        task = bus.send_periodic(can.Message(arbitration_id=0x7E0, is_extended_id=False, data=b"\x55" * 8), 0.001)
        for i in range(3000):
            bus.send(can.Message(arbitration_id=0x100, is_extended_id=False, data=i.to_bytes(2, "big")))
        task.stop()
        time.sleep(0.2)
    output = sim.stop()
    logged = sim.logged()
    assert [f for f in logged if not f.startswith("7E0#")] == [f"100#{i:04X}" for i in range(3000)]
    assert set(f for f in logged if f.startswith("7E0#")) == {"7E0#" + "55" * 8}
    assert ", bad 0;" in output


def test_a_vanished_adapter_fails_sends_and_lets_the_bus_close(start_sim):
    sim = start_sim("--node", "1")
    bus = open_bus(sim)
    sim.stop()
    with pytest.raises(can.CanOperationError, match="did not go out"):
        bus.send(can.Message(arbitration_id=0x123, is_extended_id=False), timeout=0.5)
    assert bus.recv(0.2) is None
    bus.shutdown()


def test_an_adapter_that_does_not_take_the_bit_rate_fails_the_bus_and_frees_the_link(start_sim):
    sim = start_sim("--node", "1", "--config-silent")
    with pytest.raises(can.CanInitializationError, match="did not take the bit rate 500000"):
        open_bus(sim)
    with can.Bus(interface="kova", channel=sim.com) as bus:  # the adapter keeps its own rate
        sim.frames("042#")
        assert [m.arbitration_id for m in recv_frames(bus, 1)] == [0x42]


@pytest.mark.parametrize(
    "open_and_drop",
    [lambda sim: kova.Link(sim.com), lambda sim: open_bus(sim)],
    ids=["Link", "Bus"],
)
def test_a_link_dropped_without_closing_frees_the_port(sim, open_and_drop):
    open_and_drop(sim)  # the object is garbage at once
    with open_bus(sim) as bus:
        sim.frames("043#")
        assert [m.arbitration_id for m in recv_frames(bus, 1)] == [0x43]


@pytest.mark.parametrize(
    "arguments, complaint",
    [
        (dict(channel=None), "needs a channel"),
        (dict(bitrate=123), "1000 to 1000000 bit/s: 123"),
        (dict(bitrate=999), "1000 to 1000000"),
        (dict(bitrate=1000001), "1000 to 1000000"),
        (dict(receive_queue_size=0), "1 frame or more"),
    ],
)
def test_arguments_kova_flash_would_refuse_fail_before_anything_is_written(sim, arguments, complaint):
    with pytest.raises(can.CanInitializationError, match=complaint) as caught:
        can.Bus(interface="kova", **{"channel": sim.com, **arguments})
    assert isinstance(caught.value.__cause__, ValueError)  # the cause is kept
    with open_bus(sim) as bus:  # and the link was never taken
        bus.send(can.Message(arbitration_id=CHECK_ID, is_extended_id=True, dlc=0, data=b""))
        assert bus.recv(2.0) is not None
    sim.stop()
    assert "bit rate 123" not in sim.output


def test_no_channel_at_all_is_pythons_can_own_initialization_error():
    with pytest.raises(can.CanInitializationError, match="needs a channel"):
        can.Bus(interface="kova")


def test_own_messages_come_back_in_order_with_the_time_they_went(sim):
    with open_bus(sim, receive_own_messages=True) as bus:
        before = time.time()
        bus.send(can.Message(arbitration_id=CHECK_ID, is_extended_id=True, dlc=0, data=b""))
        after = time.time()
        own, reply = recv_frames(bus, 2)
    assert (own.arbitration_id, own.is_extended_id, own.is_rx, own.dlc) == (CHECK_ID, True, False, 0)
    assert before <= own.timestamp <= after
    assert (reply.arbitration_id, reply.is_rx) == (REPLY_OK_ID, True)
    with open_bus(sim) as bus:  # by default only what the bus brings
        bus.send(can.Message(arbitration_id=CHECK_ID, is_extended_id=True, dlc=0, data=b""))
        assert [m.arbitration_id for m in recv_frames(bus, 2, timeout=1.0)] == [REPLY_OK_ID]


def test_a_bounded_queue_keeps_the_newest_frames_and_counts_the_rest(sim, caplog):
    with open_bus(sim, receive_queue_size=3) as bus:
        sim.frames(*(f"1{i:02X}#{i:02X}" for i in range(10)))
        deadline = time.monotonic() + 10
        while bus.frames_dropped < 7 and time.monotonic() < deadline:
            time.sleep(0.05)
        got = recv_frames(bus, 3)
        assert [bytes(m.data)[0] for m in got] == [7, 8, 9]
        assert bus.frames_dropped == 7
    assert "dropped" in caplog.text


def test_what_the_adapter_cannot_do_is_said_as_python_can_says_it(sim):
    with open_bus(sim) as bus:
        with pytest.raises(can.CanInterfaceNotImplementedError, match="no file descriptor"):
            bus.fileno()
        assert bus.state == can.BusState.ACTIVE
        with pytest.raises(can.CanInterfaceNotImplementedError, match="always active, not PASSIVE"):
            bus.state = can.BusState.PASSIVE
        # python-can's Notifier falls back to its reader thread.
        got = []
        notifier = can.Notifier(bus, [got.append])
        sim.frames("321#01")
        deadline = time.monotonic() + 10
        while not got and time.monotonic() < deadline:
            time.sleep(0.05)
        notifier.stop()
    assert [m.arbitration_id for m in got] == [0x321]

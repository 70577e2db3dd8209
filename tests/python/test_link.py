"""kova.Link against kova-sim through the real library: whole updates compared with the
node's flash, and each exception from a real cause."""

from __future__ import annotations

import os
import random
import re
import subprocess
import sys
import time

import intelhex
import pytest

import kova
from conftest import IMAGES, image_cases

BASE = 0x08000000
HOLD_PORT = "import kova, sys; link = kova.Link(sys.argv[1]); print('open', flush=True); sys.stdin.read()"


def image_bytes(size: int, seed: int) -> bytes:
    return random.Random(seed).randbytes(size)


def flashed(sim, node: int, size: int) -> bytes:
    sim.stop()
    return sim.dumped(node)[:size]


def test_flash_of_an_intel_hex_file_written_by_intelhex(sim, tmp_path):
    # Two segments with a gap, and a last block shorter than the others.
    first, second = image_bytes(5000, 1), image_bytes(777, 2)
    hexfile = intelhex.IntelHex()
    hexfile.frombytes(first, offset=BASE)
    hexfile.frombytes(second, offset=BASE + 0x2000)
    hexfile.write_hex_file(str(tmp_path / "app.hex"))
    seen = []
    with kova.Link(sim.com) as link:
        link.init(500000)
        image = link.flash(1, tmp_path / "app.hex", block=512, progress=lambda d, t: seen.append((d, t)))
    assert [(s.address, len(s.data)) for s in image.segments] == [(BASE, 5000), (BASE + 0x2000, 777)]
    assert seen[-1] == (5777, 5777) and len(seen) == 10 + 2
    dump = flashed(sim, 1, 0x2000 + 777)
    assert dump[:5000] == first
    assert dump[5000:0x2000] == b"\xff" * (0x2000 - 5000)  # the gap stays erased
    assert dump[0x2000:] == second
    assert "executed" in sim.output


@pytest.mark.parametrize("as_file", [True, False], ids=["file", "bytes"])
def test_flash_of_a_raw_binary(sim, tmp_path, as_file):
    data = image_bytes(4096 + 100, 3)
    path = tmp_path / "app.bin"
    path.write_bytes(data)
    with kova.Link(sim.com) as link:
        link.init(500000)
        link.flash(1, path if as_file else data, address=BASE + 0x400, execute=False)
    dump = flashed(sim, 1, 0x400 + len(data))
    assert dump[0x400:] == data
    assert "in the bootloader" in sim.output


def test_flash_of_an_s_record_file_written_by_srec_cat(sim, tmp_path):
    data = image_bytes(3000, 4)
    (tmp_path / "app.bin").write_bytes(data)
    subprocess.run(
        ["srec_cat", str(tmp_path / "app.bin"), "-binary", "-offset", hex(BASE), "-o",
         str(tmp_path / "app.s37"), "-Motorola"],
        check=True,
    )
    with kova.Link(sim.com) as link:
        link.init(500000)
        link.flash(1, str(tmp_path / "app.s37"))
    assert flashed(sim, 1, len(data)) == data


# The firmware the cross compiler linked: its code and, after a gap, the load image of
# .data, as the toolchain's own objcopy lays them out in flash (the gap left erased).
@pytest.mark.parametrize("name, fmt", [("app.elf", None), ("app", None), ("app.bin", "elf")],
                         ids=["by its ending", "by its magic", "as asked"])
def test_flash_of_an_elf_file_linked_by_the_cross_compiler(sim, tmp_path, name, fmt):
    path = tmp_path / name
    path.write_bytes((IMAGES / "two-loads.elf").read_bytes())
    subprocess.run(["arm-none-eabi-objcopy", "-O", "binary", "--gap-fill", "0xff", str(path),
                    str(tmp_path / "laid-out")], check=True)
    laid_out = (tmp_path / "laid-out").read_bytes()
    with kova.Link(sim.com) as link:
        link.init(500000)
        image = link.flash(1, path, format=fmt, block=16)
    assert [(s.address, len(s.data)) for s in image.segments] == [(BASE, 0x2C), (BASE + 0x100, 4)]
    assert image.start == BASE + 9  # the reset handler, a Thumb address
    assert len(laid_out) == 0x104 and flashed(sim, 1, 0x104) == laid_out
    assert "executed" in sim.output


def test_the_bootloader_calls_one_by_one(start_sim):
    # Physical timing: the node answers a bit-rate switch after the adapter has switched.
    sim = start_sim("--node", "1", "--physical")
    with kova.Link(sim.device) as link:  # the device path maps to the same port
        assert link.port == sim.port
        link.init(500000)
        assert link.node_check(1) == (0x00010000, 0x00040000)
        link.erase(1)
        link.write_block(1, BASE, b"\x12\x34\x56")
        assert link.config_get(kova.CFG_BITRATE) == (500000).to_bytes(4, "little")
        link.set_bitrate(1, 250000)
        assert link.config_get(kova.CFG_BITRATE) == (250000).to_bytes(4, "little")
        assert link.node_check(1) == (0x00010000, 0x00040000)  # the node follows
        link.config_set(kova.CFG_BITRATE, 125000)
        assert link.config_get(kova.CFG_BITRATE) == (125000).to_bytes(4, "little")
        link.send(kova.Frame(0x7AB, b"\x01"))
        link.execute(1, 0x55)
    assert flashed(sim, 1, 3) == b"\x12\x34\x56"
    assert "7AB#01" in sim.logged()


def test_a_silent_node_times_out(sim):
    with kova.Link(sim.com) as link:
        link.init(500000)
        start = time.monotonic()
        with pytest.raises(kova.KovaTimeout) as caught:
            link.node_check(7, timeout=0.3)
        assert time.monotonic() - start >= 0.29
        assert caught.value.code == kova.KOVA_ERR_TIMEOUT == -22
        with pytest.raises(kova.KovaTimeout):
            link.flash(7, b"\x00" * 16, address=BASE, timeout=0.2)


def test_a_block_that_fails_on_every_try_is_a_node_error(start_sim):
    data = image_bytes(2048, 5)
    sim = start_sim("--node", "1", "--fail-block", "2")
    with kova.Link(sim.com) as link:
        link.init(500000)
        link.flash(1, data, address=BASE, block=1024)  # fails once, then the retry passes
    # Three failures: the first try and both retries.
    failing = start_sim("--node", "1", "--fail-next", "3")
    with kova.Link(failing.com) as link:
        link.init(500000)
        with pytest.raises(kova.KovaNodeError, match="0x08000000") as caught:
            link.flash(1, data, address=BASE, block=1024)
        assert caught.value.code == -23
    assert flashed(sim, 1, len(data)) == data


def test_a_vanished_adapter_fails_the_calls(start_sim):
    sim = start_sim("--node", "1")
    with kova.Link(sim.com) as link:
        link.init(500000)
        sim.stop()
        with pytest.raises(kova.KovaFailed) as caught:
            link.send(kova.Frame(0x123, b"\x01"))
        assert caught.value.code == -21
        with pytest.raises(kova.KovaError):
            link.node_check(1, timeout=0.2)
    with pytest.raises(kova.KovaFailed, match="closed"):
        link.node_check(1)


def test_open_failures_say_why(sim, tmp_path):
    with pytest.raises(kova.KovaFailed, match=r"COM1999 \(/dev/pts/999\): No such file"):
        kova.Link("COM1999")
    # Another process that holds the port.
    holder = subprocess.Popen(
        [sys.executable, "-c", HOLD_PORT, sim.com], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True
    )
    try:
        # The library's own "Open Success!" may come first.
        assert any(line.strip() == "open" for line in holder.stdout)
        with pytest.raises(kova.KovaFailed, match="in use by another program"):
            kova.Link(sim.com)
    finally:
        holder.communicate("", timeout=10)
    link_path = tmp_path / "by-id-adapter"
    os.symlink(sim.device, link_path)
    with kova.Link(link_path) as link:  # a symbolic link is resolved first
        assert link.port == sim.port


def test_a_bad_image_sends_nothing(sim, tmp_path):
    path = tmp_path / "app.hex"
    path.write_text(":0400000001020304F3\n:00000001FF\n")  # bad checksum on line 1
    with kova.Link(sim.com) as link:
        link.init(500000)
        with pytest.raises(kova.ImageError, match="app.hex"):
            link.flash(1, path)
    sim.stop()
    assert "checks 0, erases 0" in sim.output


FORK_AND_EXIT = """
import os, sys, kova
link = kova.Link(sys.argv[1])
link.init(500000)
link.node_check(1)
child = os.fork()
if child == 0:
    sys.exit(0)  # atexit, then the library's teardown on the child's copy of the link
print("child", os.waitstatus_to_exitcode(os.waitpid(child, 0)[1]), flush=True)
link.node_check(1)
print("parent", flush=True)
link.close()
"""


def test_a_forked_child_that_exits_leaves_the_parents_link_working(sim):
    run = subprocess.run(
        [sys.executable, "-c", FORK_AND_EXIT, sim.com], capture_output=True, text=True, timeout=60
    )
    assert run.returncode == 0, run.stderr
    lines = [line.strip() for line in run.stdout.splitlines()]
    assert "child 0" in lines and "parent" in lines


FIRMWARE = image_bytes(4096, 6)
FLASH_SIZE = 256 << 10


def _fifo(tmp_path):
    os.mkfifo(tmp_path / "pipe")  # no writer: an open that waits for one never ends
    return tmp_path / "pipe"


# Each refused before the erase: the image, the arguments, and what the refusal says.
REFUSED = [
    ("larger than the flash", lambda p: image_bytes(300_000, 7), dict(address=BASE),
     kova.ImageDoesNotFit, "does not fit node 1: the image spans 300000 bytes .* more than its 262144 bytes"),
    ("below the flash base", lambda p: b"\x01" * 16, dict(address=BASE - 16, flash_base=BASE),
     kova.ImageDoesNotFit, "starts at 0x07FFFFF0, below the flash base 0x08000000"),
    ("beyond the flash's end", lambda p: b"\x01" * 1025, dict(address=BASE + FLASH_SIZE - 1024, flash_base=BASE),
     kova.ImageDoesNotFit, r"ends at 0x08040000, beyond the 262144 bytes of flash .*last byte 0x0803FFFF"),
    ("negative retries", lambda p: FIRMWARE, dict(address=BASE, retries=-1), ValueError, "retries"),
    ("retries beyond kova-flash's", lambda p: FIRMWARE, dict(address=BASE, retries=101), ValueError, "retries"),
    ("negative address", lambda p: FIRMWARE, dict(address=-16), ValueError, "address"),
    ("empty block", lambda p: FIRMWARE, dict(address=BASE, block=0), ValueError, "block"),
    ("block beyond 1 MiB", lambda p: FIRMWARE, dict(address=BASE, block=(1 << 20) + 1), ValueError, "block"),
    ("base without the check", lambda p: FIRMWARE, dict(address=BASE, flash_base=BASE, size_check=False),
     ValueError, "exclude each other"),
    ("erase argument", lambda p: FIRMWARE, dict(address=BASE, erase_argument=1 << 32), ValueError, "erase argument"),
    ("no time-out", lambda p: FIRMWARE, dict(address=BASE, erase_timeout=None), ValueError, "time-out"),
    ("a device", lambda p: "/dev/zero", dict(address=BASE), kova.ImageError, "/dev/zero: is not a regular file"),
    ("a FIFO", _fifo, dict(address=BASE), kova.ImageError, "pipe: is not a regular file"),
    ("a directory", lambda p: p, dict(address=BASE), kova.ImageError, "is a directory"),
    ("an empty image", lambda p: kova.Image(), {}, kova.ImageError, "holds no data"),
    ("an image past 32 bits", lambda p: kova.Image([kova.Segment(0xFFFFFFFF, b"\x01\x02")]), {},
     kova.ImageError, "beyond the 32-bit address space"),
    ("overlapping segments", lambda p: kova.Image([kova.Segment(BASE, b"\x01" * 8), kova.Segment(BASE + 4, b"\x02")]),
     {}, kova.ImageError, "overlapping data records"),
]


def test_every_refusal_comes_before_the_erase_and_leaves_the_firmware(sim, tmp_path):
    with kova.Link(sim.com) as link:
        link.init(500000)
        link.flash(1, FIRMWARE, address=BASE, execute=False)
        for what, image, arguments, error, message in REFUSED:
            with pytest.raises(error, match=message):
                link.flash(1, image(tmp_path), **arguments)
    sim.stop()
    assert re.search(r"erases 1\b", sim.output), sim.output
    assert sim.dumped(1)[: len(FIRMWARE)] == FIRMWARE


def test_the_fit_check_can_be_turned_off_and_a_fitting_base_passes(sim):
    with kova.Link(sim.com) as link:
        link.init(500000)
        # The last byte of the flash, with its base given; one 1 MiB block at most.
        link.flash(1, b"\x5a", address=BASE + FLASH_SIZE - 1, flash_base=BASE, block=1 << 20)
        # Beyond the node's flash: with the check off, the node itself refuses the block.
        with pytest.raises(kova.KovaNodeError):
            link.flash(1, b"\x01" * 2048, address=BASE + FLASH_SIZE - 1024, size_check=False, retries=0)
    sim.stop()
    assert re.search(r"erases 2\b", sim.output), sim.output


# A hostile bus: copies of the node's replies at random times, replies just after the
# time-out, floods of ReplyOk after a refused block. Link.flash may fail where kova-flash
# fails too (a block whose replies come late on every try), but when it returns the
# node's flash holds the image; where kova-flash gets through, it gets through.
HOSTILE = [
    ("copies up to 150 ms", True,
     ["--copies", "2", "--copy-delay-ms", "150", "--copy-delay-random", "--fail-block", "3"]),
    ("replies just after the time-out", False,
     ["--reply-delay-ms", "301:320", "--reply-delay-every", "4", "--fail-block", "2"]),
    ("a flood of ReplyOk after a refusal", True, ["--flood-after-fail", "100", "--flood-with-ok", "--fail-block", "5"]),
]


@pytest.mark.parametrize("must_return, sim_args", [case[1:] for case in HOSTILE], ids=[case[0] for case in HOSTILE])
def test_flash_on_a_hostile_bus_returns_only_with_the_image_in_the_flash(start_sim, must_return, sim_args):
    data = image_bytes(8 * 1024, 8)
    sim = start_sim("--node", "1", "--physical", "--seed", "1", *sim_args)
    failure = None
    try:
        with kova.Link(sim.com, baud=921600) as link:
            link.init(500000)
            link.flash(1, data, address=BASE, timeout=0.3, erase_timeout=0.3, execute=False)
    except kova.KovaError as e:
        failure = e
    held = flashed(sim, 1, len(data)) == data
    assert held or failure is not None, sim.output
    assert failure is None or not must_return, failure


# The shared image table through Link.flash, on a node whose flash starts at 0 (where most
# of the table's images lie): each refused file leaves the firmware, each read one is
# what the node's flash then holds.
TABLE_NODE = ("--node", "1:0:0x20000")


def test_every_refused_file_of_the_table_leaves_the_firmware(start_sim):
    sim = start_sim(*TABLE_NODE)
    refused = [case for case in image_cases() if case.outcome.startswith("error ")]
    with kova.Link(sim.com) as link:
        link.init(500000)
        link.flash(1, FIRMWARE, address=0, execute=False)
        for case in refused:
            with pytest.raises(kova.ImageError) as caught:
                link.flash(1, case.path, address=case.address, format=case.format)
            assert str(caught.value) == f"{case.path}: {case.outcome[len('error '):]}", case.name
    sim.stop()
    assert re.search(r"erases 1\b", sim.output), sim.output
    assert sim.dumped(1)[: len(FIRMWARE)] == FIRMWARE


@pytest.mark.parametrize(
    "case", [c for c in image_cases() if c.outcome.startswith("ok ") and "0x08" not in c.outcome], ids=lambda c: c.name
)
def test_every_read_file_of_the_table_is_what_the_node_holds(start_sim, case):
    sim = start_sim(*TABLE_NODE)
    with kova.Link(sim.com) as link:
        link.init(500000)
        link.flash(1, case.path, address=case.address, format=case.format, block=3)
    sim.stop()
    dump = sim.dumped(1)
    for segment in case.outcome.split()[1:]:
        if segment == "start":
            break
        at, data = segment.split(":")
        assert dump[int(at, 16): int(at, 16) + len(data) // 2].hex().upper() == data

"""The package's own logic: port names, records, time-outs, and where it finds the library."""

from __future__ import annotations

import _ctypes
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import PACKAGE, run_env
from kova import DEFAULT_CODES, Frame, _library, port_number
from kova._ports import LINUX_RULE
from kova.frame import from_record, to_record
from kova.link import milliseconds


@pytest.mark.parametrize(
    "channel, number",
    [
        (3, 3), ("COM3", 3), ("com12", 12), ("7", 7), (" COM5 ", 5),
        ("/dev/ttyS0", 1), ("/dev/ttyS31", 32), ("/dev/ttyUSB0", 33), ("/dev/ttyUSB31", 64),
        ("/dev/ttyACM0", 65), ("/dev/ttyACM31", 96), ("/dev/ttyAMA0", 97), ("/dev/ttymxc31", 160),
        ("/dev/pts/0", 1000), ("/dev/pts/999", 1999),
        (Path("/dev/ttyUSB2"), 35),
    ],
)
def test_channels_and_their_port_numbers(channel, number):
    assert port_number(channel) == number


@pytest.mark.parametrize(
    "channel",
    [0, -1, True, "COM", "COM0", "COMx", "", "/dev/ttyS32", "/dev/ttyUSB01", "/dev/pts/1000",
     "/dev/null", "ttyUSB0", 2**31],
)
def test_what_is_not_a_channel(channel):
    with pytest.raises(ValueError):
        port_number(channel)


def test_the_rule_is_the_library_s_own():
    # The library's table of device ranges, as its source spells it.
    source = (PACKAGE.parent / "src/tables/port_rule.cpp").read_text()
    table = [(p, int(f), int(c)) for p, f, c in re.findall(r'\{"(/dev/[^"]+)", (\d+), (\d+), \w+\}', source)]
    assert table and LINUX_RULE == tuple(table)


def _reference_codes() -> tuple:
    # The reference codes as the library's table of shared facts spells them.
    source = (PACKAGE.parent / "src/tables/command_codes.h").read_text()
    body = re.search(r"kReferenceCodes = \{([^}]*)\}", source)
    assert body
    return tuple(int(code, 16) for code in re.findall(r"0x[0-9A-Fa-f]{2}", body.group(1)))


def test_the_default_codes_are_the_library_s_reference_codes():
    assert len(_reference_codes()) == 8 and DEFAULT_CODES == _reference_codes()


@pytest.mark.parametrize("example", ["README.md", "tests/install/consumer/node_check.c"])
def test_the_examples_install_the_reference_codes(example):
    # A host's program as the README and the installed-package check write it.
    text = (PACKAGE.parent / example).read_text()
    written = re.search(r"codes\[8\] = \{([^}]*)\}", text)
    assert written, example
    assert tuple(int(code, 16) for code in written.group(1).split(",")) == _reference_codes()


@pytest.mark.parametrize(
    "name, value",
    [("KOVA_OK", _library.KOVA_OK), ("KOVA_KIND_CONFIG", _library.KIND_CONFIG),
     ("KOVA_CFG_BITRATE", _library.CFG_BITRATE), ("KOVA_PORT_SLOT_SIZE", _library.PORT_SLOT_SIZE)],
)
def test_the_package_s_constants_are_the_header_s(name, value):
    header = (PACKAGE.parent / "include/kova.h").read_text()
    defined = re.search(rf"#define {name} \(?(-?\w+?)u?\)?\s", header)
    assert defined, name
    assert int(defined.group(1), 0) == value


def test_a_symbolic_link_is_resolved_to_its_device(tmp_path):
    (tmp_path / "by-id").symlink_to("/dev/ttyUSB3")
    assert port_number(tmp_path / "by-id") == 36
    (tmp_path / "other").symlink_to("/dev/null")
    with pytest.raises(ValueError, match=r"other \(/dev/null\)"):
        port_number(str(tmp_path / "other"))


@pytest.mark.parametrize(
    "frame, record_hex",
    [
        # ID (LSB first), Data, DataLen, Kind, Format, Request
        (Frame(0x123, b"\xde\xad"), "23010000" "dead000000000000" "02" "00" "00" "00"),
        (Frame(0x12345678, b"", extended=True), "78563412" "0000000000000000" "00" "00" "01" "00"),
        (Frame(0x7FF, remote=True, dlc=8), "ff070000" "0000000000000000" "08" "00" "00" "01"),
        (Frame(0x1FFFFFFF, bytes(range(8)), extended=True), "ffffff1f" "0001020304050607" "08" "00" "01" "00"),
    ],
)
def test_frames_and_their_records(frame, record_hex):
    record = bytes(to_record(frame))
    assert record.hex() == record_hex
    assert from_record(record) == frame


@pytest.mark.parametrize(
    "frame, complaint",
    [
        (Frame(0x800), "standard identifier"),
        (Frame(0x20000000, extended=True), "extended identifier"),
        (Frame(1, b"123456789"), "0 to 8 bytes"),
        (Frame(1, remote=True, dlc=9), "0 to 8 bytes"),
        (Frame(1, b"\x01", remote=True), "no data"),
        (Frame(1, b"\x01", dlc=3), "length of a data frame"),
    ],
)
def test_frames_a_record_cannot_carry(frame, complaint):
    with pytest.raises(ValueError, match=complaint):
        to_record(frame)


def test_a_received_record_is_read_as_the_adapter_sends_it():
    # Bytes after DataLen are not data; a DataLen above 8 means 8; Format other than 1 is
    # a standard identifier, masked to its 11 bits.
    raw = bytes.fromhex("23f10000" "1122334455667788" "03" "00" "00" "00")
    assert from_record(raw) == Frame(0x123, b"\x11\x22\x33")
    raw = bytes.fromhex("01000000" "1122334455667788" "0c" "00" "01" "00")
    assert from_record(raw) == Frame(1, bytes.fromhex("1122334455667788"), extended=True)


@pytest.mark.parametrize("seconds, ms", [(0, 0), (0.0001, 1), (0.2, 200), (1.5, 1500), (1e9, 0xFFFFFFFE)])
def test_seconds_become_milliseconds_never_the_endless_wait(seconds, ms):
    assert milliseconds(seconds) == ms


@pytest.mark.parametrize("seconds", [-1, None, float("nan")])
def test_what_is_not_a_time_out(seconds):
    with pytest.raises(ValueError):
        milliseconds(seconds)


def load_in_child(package_parent: Path, library: str | None) -> subprocess.CompletedProcess:
    env = {k: v for k, v in run_env().items() if k not in ("KOVA_LIBRARY", "PYTHONPATH")}
    env["PYTHONPATH"] = str(package_parent)
    if library is not None:
        env["KOVA_LIBRARY"] = library
    code = "import kova._library as l; lib = l.load(); print(lib._name)"
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env)


def test_the_library_is_found_in_order_and_every_place_is_named(tmp_path):
    built = os.environ["KOVA_LIBRARY"]
    # From a checkout, with no KOVA_LIBRARY: its build output. The checkout is laid out
    # here, so that the case holds whichever build tree runs the test.
    checkout = tmp_path / "checkout"
    shutil.copytree(PACKAGE / "kova", checkout / "python" / "kova",
                    ignore=shutil.ignore_patterns("__pycache__"))
    output = checkout / "build" / "linux" / "lib" / "libkova.so"
    output.parent.mkdir(parents=True)
    shutil.copy(built, output)
    found = load_in_child(checkout / "python", None)
    assert found.returncode == 0 and found.stdout.strip() == str(output), found.stderr
    # A copy of the package on its own: beside it, then nowhere.
    alone = tmp_path / "alone"
    shutil.copytree(PACKAGE / "kova", alone / "kova", ignore=shutil.ignore_patterns("__pycache__"))
    missing = load_in_child(alone, None)
    assert missing.returncode != 0
    for place in ["KOVA_LIBRARY (not set)", "beside the package", str(alone / "kova" / "libkova.so"),
                  "the checkout's build output", "the system loader"]:
        assert place in missing.stderr
    shutil.copy(built, alone / "kova" / "libkova.so")
    beside = load_in_child(alone, None)
    assert beside.stdout.strip() == str(alone / "kova" / "libkova.so"), beside.stderr
    # KOVA_LIBRARY first, and a wrong one is not replaced by another copy.
    assert load_in_child(alone, built).stdout.strip() == built
    wrong = load_in_child(alone, str(tmp_path / "nothing.so"))
    assert wrong.returncode != 0 and "KOVA_LIBRARY=" + str(tmp_path / "nothing.so") in wrong.stderr
    not_kova = load_in_child(alone, _ctypes.__file__)  # a shared object, not ours
    assert not_kova.returncode != 0 and "not the kova library" in not_kova.stderr

"""kova-bridge.exe under Wine, through kova.dll and the Win32 serial port, against kova-sim
behind a Wine COM port: python-can's socketcand client checks a node, reads a flood in
order, and the adapter vanishing ends the bridge with exit 4; then the SLCAN bridge on one
end of the COM pair of scripts/test-windows, with python-can's slcan on the other end.

Usage: bridge_exe_test.py ROOT KOVA_BRIDGE_EXE COM_NUMBER
Needs WINEPREFIX, KOVA_WIN_PORT and KOVA_WIN_PEER_PORT (scripts/test-windows) and the
Linux build's kova-sim (or $KOVA_SIM)."""

from __future__ import annotations

import logging
import os
import select
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import can

root, exe, com = Path(sys.argv[1]), sys.argv[2], int(sys.argv[3])
sys.path.insert(0, str(root / "tests" / "python"))
from shared_fixtures import recv_frames  # noqa: E402
from sim_process import Sim  # noqa: E402

logging.getLogger("can.interfaces.socketcand.socketcand").setLevel(logging.ERROR)
SIM = os.environ.get("KOVA_SIM", str(root / "build/linux/bin/kova-sim"))
PREFIX = Path(os.environ["WINEPREFIX"])
LINK = PREFIX / "dosdevices" / f"com{com}"  # where the bridge finds the adapter
FLOOD = 1000


def first_line(process: subprocess.Popen) -> str:
    """The bridge's first line; Wine may take a while to start a program."""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        ready, _, _ = select.select([process.stdout], [], [], 1)
        if ready:
            return process.stdout.readline().strip()
        if process.poll() is not None:
            break
    return ""


def start(folder: Path, args):
    """kova-sim behind LINK, and kova-bridge.exe with args once it has said where it serves."""
    sim = Sim(SIM, folder, ["--node", "1", "--physical"])
    if LINK.is_symlink():
        LINK.unlink()
    LINK.symlink_to(sim.device)
    bridge = subprocess.Popen(
        [str(root / "scripts" / "wine-run"), exe, *args, "--port", f"COM{com}", "--baud", "921600"],
        stdout=subprocess.PIPE, stderr=open(folder / "bridge.err", "w"), text=True)
    return sim, bridge, first_line(bridge).split()


def stop(sim, bridge) -> None:
    if bridge.poll() is None:
        bridge.kill()
        bridge.wait()
    sim.stop()


def check_node(bus) -> None:
    bus.send(can.Message(arbitration_id=0x14, is_extended_id=True, dlc=0, data=b""))
    replies = [m for m in recv_frames(bus, 1, 10) if m.arbitration_id == 0x1E]
    assert replies and bytes(replies[0].data) == bytes.fromhex("0001000000040000"), replies


def socketcand(folder: Path) -> None:
    sim, bridge, words = start(folder, ["socketcand", "--listen", "127.0.0.1:0", "--extended"])
    try:
        assert words[:2] == ["kova-bridge:", "socketcand"], (words, (folder / "bridge.err").read_text())
        host, port = words[2].rsplit(":", 1)
        with can.Bus(interface="socketcand", channel="can0", host=host, port=int(port)) as bus:
            check_node(bus)
            sim.frames(*(f"{0x300 + (i % 0x100):03X}#{i:08X}" for i in range(FLOOD)))
            got = [int.from_bytes(bytes(m.data), "big") for m in recv_frames(bus, FLOOD, 60)]
            assert got == list(range(FLOOD)), f"{len(got)} of {FLOOD} frames, or out of order"
            sim.control("vanish")
            code = bridge.wait(timeout=60)
            assert code == 4, f"exit {code} after the adapter vanished"
    finally:
        stop(sim, bridge)


def slcan(folder: Path) -> None:
    near = int(os.environ["KOVA_WIN_PORT"])
    far = os.path.realpath(PREFIX / "dosdevices" / f"com{os.environ['KOVA_WIN_PEER_PORT']}")
    sim, bridge, words = start(folder, ["slcan", "--serial", f"COM{near}"])
    try:
        assert words == ["kova-bridge:", "slcan", f"COM{near}"], (words, (folder / "bridge.err").read_text())
        with can.Bus(interface="slcan", channel=far, bitrate=500000, sleep_after_open=0) as bus:
            check_node(bus)
            sim.frames("123#4567")
            assert [(m.arbitration_id, bytes(m.data)) for m in recv_frames(bus, 1, 10)] == [(0x123, b"\x45\x67")]
        sim.control("vanish")
        code = bridge.wait(timeout=60)
        assert code == 4, f"exit {code} after the adapter vanished"
    finally:
        stop(sim, bridge)


def main() -> None:
    try:
        for part in (socketcand, slcan):
            part(Path(tempfile.mkdtemp(prefix=f"kova-bridge-exe-{part.__name__}-")))
        print(f"bridge_exe_test: node check and {FLOOD} frames in order over socketcand, "
              "node check over SLCAN on a COM pair, exit 4 on vanish")
    finally:
        if LINK.is_symlink():
            LINK.unlink()


main()

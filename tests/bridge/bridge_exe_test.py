"""kova-bridge.exe under Wine, through kova.dll and the Win32 serial port, against kova-sim
behind a Wine COM port: python-can's socketcand client checks a node, reads a flood in
order, and the adapter vanishing ends the bridge with exit 4.

Usage: bridge_exe_test.py ROOT KOVA_BRIDGE_EXE COM_NUMBER
Needs WINEPREFIX (scripts/test-windows) and the Linux build's kova-sim (or $KOVA_SIM)."""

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
from sim_process import Sim  # noqa: E402

logging.getLogger("can.interfaces.socketcand.socketcand").setLevel(logging.ERROR)
SIM = os.environ.get("KOVA_SIM", str(root / "build/linux/bin/kova-sim"))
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


def recv(bus, count: int, timeout: float):
    got = []
    deadline = time.monotonic() + timeout
    while len(got) < count and time.monotonic() < deadline:
        msg = bus.recv(0.5)
        if msg is not None:
            got.append(msg)
    return got


def main() -> None:
    folder = Path(tempfile.mkdtemp(prefix="kova-bridge-exe-"))
    link = Path(os.environ["WINEPREFIX"]) / "dosdevices" / f"com{com}"
    sim = Sim(SIM, folder, ["--node", "1", "--physical"])
    bridge = None
    try:
        if link.is_symlink():
            link.unlink()
        link.symlink_to(sim.device)
        bridge = subprocess.Popen(
            [str(root / "scripts" / "wine-run"), exe, "socketcand", "--port", f"COM{com}",
             "--baud", "921600", "--listen", "127.0.0.1:0", "--extended"],
            stdout=subprocess.PIPE, stderr=open(folder / "bridge.err", "w"), text=True)
        line = first_line(bridge)
        words = line.split()
        assert words[:2] == ["kova-bridge:", "socketcand"], (line, (folder / "bridge.err").read_text())
        host, port = words[2].rsplit(":", 1)

        with can.Bus(interface="socketcand", channel="can0", host=host, port=int(port)) as bus:
            bus.send(can.Message(arbitration_id=0x14, is_extended_id=True, dlc=0, data=b""))
            replies = [m for m in recv(bus, 1, 10) if m.arbitration_id == 0x1E]
            assert replies and bytes(replies[0].data) == bytes.fromhex("0001000000040000"), replies
            sim.frames(*(f"{0x300 + (i % 0x100):03X}#{i:08X}" for i in range(FLOOD)))
            got = [int.from_bytes(bytes(m.data), "big") for m in recv(bus, FLOOD, 60)]
            assert got == list(range(FLOOD)), f"{len(got)} of {FLOOD} frames, or out of order"

            sim.control("vanish")
            code = bridge.wait(timeout=60)
            assert code == 4, f"exit {code} after the adapter vanished"
        print(f"bridge_exe_test: node check, {FLOOD} frames in order, exit 4 on vanish")
    finally:
        if bridge is not None and bridge.poll() is None:
            bridge.kill()
            bridge.wait()
        if link.is_symlink():
            link.unlink()
        sim.stop()


main()

#!/usr/bin/env python3
"""kova-bridge's figures, against kova-sim with physical timing (500 kbit/s bus, line at
2 Mbaud):

- the flood: frames sent back to back on the bus, received through the socketcand bridge
  by 1 and by 8 clients at once (plain sockets, all in one selector loop); frames lost
  (target: 0, every client in order) and the rate the bridge passed them on, from its own
  time stamps, against the rate on the bus, from the sim's --log (target: at least 0.98);
- the latency: single frames 20 ms apart, from the time the sim put each on its bus to the
  time a host has it: a direct host calling RecvCANMessage through libkova.so, and a
  socketcand client through the bridge; medians, and the bridge's added share.

    bench/bridge_bench.py BUILD   (BUILD holds lib/libkova.so, bin/kova-sim, bin/kova-bridge)

Prints rows in the table format of bench/table.py; exits 1 only when a run fails."""

from __future__ import annotations

import ctypes
import selectors
import socket
import statistics
import subprocess
import sys
import time
from pathlib import Path

from figure_rows import print_rows, run_parts

ROOT = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "tests" / "python")]

FLOOD_FRAMES = 20000
LATENCY_FRAMES = 200
LINE_BAUD = 2000000
SIM_ARGS = ["--physical", "--node", "1", "--line-baud", str(LINE_BAUD)]


def log_stamps(sim) -> dict:
    """The bus time of every frame in the sim's --log, by its data."""
    stamps = {}
    for line in sim.log.read_text().splitlines():
        if line:
            stamp, _, frame = line.split()
            stamps[frame.split("#")[1]] = float(stamp[1:-1])
    return stamps


def start_bridge(build: Path, sim, folder: Path):
    bridge = subprocess.Popen(
        [str(build / "bin/kova-bridge"), "socketcand", "--port", sim.com, "--baud", str(LINE_BAUD),
         "--bitrate", "500000", "--listen", "127.0.0.1:0", "--max-clients", "8"],
        stdout=subprocess.PIPE, stderr=open(folder / "bridge.err", "w"), text=True)
    host, port = bridge.stdout.readline().split()[2].rsplit(":", 1)
    return bridge, (host, int(port))


def raw_client(address) -> socket.socket:
    s = socket.create_connection(address, timeout=10)
    data = b""
    s.sendall(b"< open can0 >< rawmode >")
    while data.count(b"< ok >") < 2:
        data += s.recv(4096)
    return s


class Reader:
    """Frames of one client as (data hex, bridge stamp, receipt time)."""

    def __init__(self, s: socket.socket) -> None:
        self.socket = s
        self.rest = b""
        self.frames = []

    def take(self) -> bool:
        chunk = self.socket.recv(1 << 16)
        now = time.time()
        messages = (self.rest + chunk).split(b">")
        self.rest = messages.pop()
        for m in messages:
            words = m.split()
            if len(words) >= 4 and words[1] == b"frame":
                data = words[4].decode() if len(words) > 4 else ""
                self.frames.append((data, float(words[3]), now))
        return bool(chunk)


def read_all(readers, count: int, quiet: float) -> None:
    selector = selectors.DefaultSelector()
    for r in readers:
        r.socket.setblocking(False)
        selector.register(r.socket, selectors.EVENT_READ, r)
    while any(len(r.frames) < count for r in readers):
        events = selector.select(quiet)
        if not events:
            break
        for key, _ in events:
            key.data.take()


def flood(build: Path, folder: Path, clients: int):
    from sim_process import Sim

    sim = Sim(str(build / "bin/kova-sim"), folder, SIM_ARGS)
    bridge, address = start_bridge(build, sim, folder)
    try:
        readers = [Reader(raw_client(address)) for _ in range(clients)]
        time.sleep(0.3)
        sent = [f"{i:016X}" for i in range(FLOOD_FRAMES)]
        sim.frames(*(f"{0x100 + i % 0x400:03X}#{d}" for i, d in enumerate(sent)))
        read_all(readers, FLOOD_FRAMES, quiet=3.0)
    finally:
        bridge.terminate()
        bridge.wait()
        sim.stop()
    on_bus = sorted(log_stamps(sim).values())
    bus_rate = (len(on_bus) - 1) / (on_bus[-1] - on_bus[0])
    lost = sum(FLOOD_FRAMES - len(r.frames) for r in readers)
    in_order = all([d for d, _, _ in r.frames] == sent[: len(r.frames)] for r in readers)
    stamps = readers[0].frames
    rate = (len(stamps) - 1) / (stamps[-1][1] - stamps[0][1])
    where = f"bridge flood, {FLOOD_FRAMES} frames of 8 bytes, 500 kbit/s, {clients} client(s)"
    return [
        (f"{where}: frames lost", f"{lost}", "0", lost == 0 and in_order),
        (f"{where}: rate on the bus", f"{bus_rate:.0f} fr/s", "", None),
        (f"{where}: rate passed on", f"{rate:.0f} fr/s", "", None),
        (f"{where}: ratio to the bus", f"{rate / bus_rate:.3f}", ">= 0.98", rate / bus_rate >= 0.98),
    ]


class CANMessage(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("ID", ctypes.c_uint32), ("Data", ctypes.c_uint8 * 8), ("DataLen", ctypes.c_uint8),
                ("Kind", ctypes.c_uint8), ("Format", ctypes.c_uint8), ("Request", ctypes.c_uint8)]


def paced(sim, datas) -> None:
    for d in datas:
        sim.frames(f"321#{d}")
        time.sleep(0.02)


def latencies(sim, received: dict) -> list:
    stamps = log_stamps(sim)
    return [(received[d] - stamps[d]) * 1000 for d in received if d in stamps]


def direct_latency(build: Path, folder: Path) -> list:
    import threading

    from sim_process import Sim

    library = ctypes.CDLL(str(build / "lib/libkova.so"))
    sim = Sim(str(build / "bin/kova-sim"), folder, SIM_ARGS)
    received = {}
    try:
        assert library.KOVA_OpenDevice(sim.port, LINE_BAUD)
        datas = [f"{0xD0000000 + i:08X}" for i in range(LATENCY_FRAMES)]
        pacer = threading.Thread(target=paced, args=(sim, datas))
        pacer.start()
        message = CANMessage()
        while len(received) < LATENCY_FRAMES:
            if library.RecvCANMessage(ctypes.byref(message), 1000) != 0:
                break
            received[bytes(message.Data[: message.DataLen]).hex().upper()] = time.time()
        pacer.join()
        library.KOVA_CloseDevice()
    finally:
        sim.stop()
    return latencies(sim, received)


def bridge_latency(build: Path, folder: Path) -> list:
    import threading

    from sim_process import Sim

    sim = Sim(str(build / "bin/kova-sim"), folder, SIM_ARGS)
    bridge, address = start_bridge(build, sim, folder)
    try:
        reader = Reader(raw_client(address))
        time.sleep(0.3)
        datas = [f"{0xB0000000 + i:08X}" for i in range(LATENCY_FRAMES)]
        pacer = threading.Thread(target=paced, args=(sim, datas))
        pacer.start()
        reader.socket.settimeout(2)
        while len(reader.frames) < LATENCY_FRAMES and reader.take():
            pass
        pacer.join()
    finally:
        bridge.terminate()
        bridge.wait()
        sim.stop()
    return latencies(sim, {d: now for d, _, now in reader.frames})


def latency(build: Path, folder: Path):
    (folder / "direct").mkdir()
    (folder / "bridge").mkdir()
    direct = direct_latency(build, folder / "direct")
    bridged = bridge_latency(build, folder / "bridge")
    where = f"bus to host, single frames 20 ms apart, {LATENCY_FRAMES} each"
    d, b = statistics.median(direct), statistics.median(bridged)
    return [
        (f"{where}: RecvCANMessage, median", f"{d:.2f} ms", "", None),
        (f"{where}: socketcand client via the bridge, median", f"{b:.2f} ms", "", None),
        (f"{where}: added by the bridge, median", f"{b - d:.2f} ms", "", None),
        (f"{where}: frames seen direct / via the bridge", f"{len(direct)} / {len(bridged)}",
         f"{LATENCY_FRAMES}", len(direct) == len(bridged) == LATENCY_FRAMES),
    ]


def main(build: str) -> int:
    build_dir = Path(build).resolve()
    parts = [("one", lambda b, f: flood(b, f, 1)), ("eight", lambda b, f: flood(b, f, 8)), ("latency", latency)]
    print_rows(run_parts(build_dir, "kova-bridgebench-", parts))
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:2]))

#!/usr/bin/env python3
"""The Python package's figures, against kova-sim with physical timing:

- the flood: frames sent back to back on a 500 kbit/s bus, received by kova.can.KovaBus;
  how many arrive (target: all, in order) and at what rate against the rate at which the
  bus carried them (the sim's --log);
- a whole image: kova.Link.flash against kova-flash on the same image and the same
  virtual adapter (target: within 10 %), median of back-to-back pairs; both leave the
  node in its bootloader, so that the next run finds it there.

    bench/python_bench.py BUILD        (BUILD holds lib/libkova.so, bin/kova-sim, bin/kova-flash)

Prints rows in the table format of bench/table.py; exits 1 only when a run fails."""

from __future__ import annotations

import os
import random
import re
import statistics
import subprocess
import sys
import time
from pathlib import Path

from figure_rows import print_rows, run_parts

ROOT = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "python"), str(ROOT / "tests" / "python")]

FLOOD_FRAMES = 20000
IMAGE_BYTES = 64 * 1024
IMAGE_BAUD = 921600
PAIRS = 5
BASE = 0x08000000


def log_times(sim) -> list:
    return [float(line.split()[0][1:-1]) for line in sim.log.read_text().splitlines() if line]


def flood(build: Path, folder: Path):
    from kova.can import KovaBus
    from sim_process import Sim

    sim = Sim(str(build / "bin/kova-sim"), folder, ["--physical", "--node", "1"])
    try:
        with KovaBus(sim.com, bitrate=500000, baud=2000000) as bus:
            sim.frames(*(f"{0x100 + i % 0x400:03X}#{i:016X}" for i in range(FLOOD_FRAMES)))
            got = []
            while len(got) < FLOOD_FRAMES:
                msg = bus.recv(2.0)
                if msg is None:
                    break
                got.append(msg)
    finally:
        sim.stop()
    in_order = [int.from_bytes(m.data, "big") for m in got] == list(range(len(got)))
    on_bus = log_times(sim)
    bus_rate = (len(on_bus) - 1) / (on_bus[-1] - on_bus[0])
    rx_rate = (len(got) - 1) / (got[-1].timestamp - got[0].timestamp)
    where = f"python-can flood, {FLOOD_FRAMES} frames of 8 bytes, 500 kbit/s"
    return [
        (f"{where}: received", f"{len(got)}", f"{FLOOD_FRAMES}", len(got) == FLOOD_FRAMES and in_order),
        (f"{where}: rate on the bus", f"{bus_rate:.0f} fr/s", "", None),
        (f"{where}: rate received", f"{rx_rate:.0f} fr/s", "", None),
        (f"{where}: ratio to the bus", f"{rx_rate / bus_rate:.3f}", ">= 0.98", rx_rate / bus_rate >= 0.98),
    ]


def kova_flash_seconds(build: Path, sim, image: Path) -> float:
    run = subprocess.run(
        [str(build / "bin/kova-flash"), "flash", str(image), "--address", hex(BASE), "--port", sim.com,
         "--node", "1", "--baud", str(IMAGE_BAUD), "--progress", "plain", "--no-execute"],
        capture_output=True, text=True, check=True,
    )
    return float(re.search(r"([0-9.]+) s in all", run.stdout).group(1))


def link_seconds(sim, image: Path) -> float:
    import kova

    start = time.monotonic()
    with kova.Link(sim.com, baud=IMAGE_BAUD) as link:
        link.init(500000)
        link.flash(1, image, address=BASE, execute=False)
    return time.monotonic() - start


def whole_image(build: Path, folder: Path):
    from sim_process import Sim

    image = folder / "image.bin"
    data = random.Random(1).randbytes(IMAGE_BYTES)
    image.write_bytes(data)
    sim = Sim(str(build / "bin/kova-sim"), folder, ["--physical", "--node", "1"])
    pairs = []
    try:
        for _ in range(PAIRS):
            pairs.append((link_seconds(sim, image), kova_flash_seconds(build, sim, image)))
    finally:
        sim.stop()
    if sim.dumped(1)[:IMAGE_BYTES] != data:
        raise RuntimeError("the node's flash differs from the image")
    ratio = statistics.median(link / flasher for link, flasher in pairs)
    where = f"{IMAGE_BYTES // 1024} KiB image, {IMAGE_BAUD} baud, 500 kbit/s"
    return [
        (f"{where}: Link.flash, median", f"{statistics.median(p[0] for p in pairs):.2f} s", "", None),
        (f"{where}: kova-flash, median", f"{statistics.median(p[1] for p in pairs):.2f} s", "", None),
        (f"{where}: Link.flash to kova-flash, median of {PAIRS}", f"{ratio:.3f}", "<= 1.10", ratio <= 1.10),
    ]


def main(build: str) -> int:
    build_dir = Path(build).resolve()
    os.environ["KOVA_LIBRARY"] = str(build_dir / "lib/libkova.so")
    print_rows(run_parts(build_dir, "kova-pybench-", [("flood", flood), ("whole_image", whole_image)]))
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:2]))

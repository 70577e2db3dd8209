#!/usr/bin/env python3
"""kova-station's own cost per board: a round of kova-station on three kova-sims with
physical timing (serial numbers reserved and settled, records stored in SQLite, one
kova-flash per slot) against a bare kova-flash gang run on the same three ports, in
turns, median of ROUNDS pairs (target: at most 5 % more).

    bench/station_bench.py BUILD        (BUILD holds bin/kova-sim, bin/kova-flash, samples/sample.hex)

Prints a row in the table format of bench/table.py; exits 1 only when a run fails."""

from __future__ import annotations

import asyncio
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "python"), str(ROOT / "tests" / "python")]

ROUNDS = 5
BAUD = 921600
SERIAL_AT = 0x08000100  # inside the sample image, which starts at 0x08000000


def station_file(folder: Path, image: Path, ports: list) -> Path:
    text = f'station = "bench"\nimage = "{image}"\nnodes = [1]\nbaud = {BAUD}\n'
    for i, port in enumerate(ports):
        text += f'[[slots]]\nname = "s{i}"\nport = "{port}"\n'
    text += f'[serial]\nfirst = 1\nformat = "u32le"\naddress = {SERIAL_AT}\nover_data = true\n'
    path = folder / "bench.toml"
    path.write_text(text)
    return path


def gang_seconds(flash: str, image: Path, ports: list) -> float:
    start = time.monotonic()
    subprocess.run([flash, "flash", str(image), "--node", "1", "--baud", str(BAUD), "--progress", "json",
                    "--port", ",".join(ports)], check=True, stdout=subprocess.DEVNULL)
    return time.monotonic() - start


def main(build: str) -> int:
    from kova.station.config import load
    from kova.station.db import Database
    from kova.station.flasher import Flasher
    from kova.station.runner import Runner
    from sim_process import Sim

    build_dir = Path(build).resolve()
    flash = str(build_dir / "bin/kova-flash")
    image = build_dir / "samples/sample.hex"
    with tempfile.TemporaryDirectory(prefix="kova-station-bench-") as tmp:
        sims = []
        try:
            for i in range(3):
                (Path(tmp) / f"sim{i}").mkdir()
                sims.append(Sim(str(build_dir / "bin/kova-sim"), Path(tmp) / f"sim{i}", ["--physical", "--node", "1"]))
            station = load(station_file(Path(tmp), image, [s.com for s in sims]))
            db = Database(str(Path(tmp) / "bench.db"))
            runner = Runner(Flasher.probe(flash, station), db)
            ratios = []
            for _ in range(ROUNDS):
                bare = gang_seconds(flash, image, [s.com for s in sims])
                start = time.monotonic()
                if not asyncio.run(runner.rounds(1)):
                    print("station bench: a board failed", file=sys.stderr)
                    return 1
                ratios.append((time.monotonic() - start) / bare)
            db.close()
        finally:
            for s in sims:
                s.stop()
    ratio = statistics.median(ratios)
    print(f"{'kova-station round to a bare gang run, 3 boards, median of ' + str(ROUNDS):<60}  "
          f"{ratio:>12.3f}  {'<= 1.05':>8}  {'yes' if ratio <= 1.05 else 'NO'}")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:2]))

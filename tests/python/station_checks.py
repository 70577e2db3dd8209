"""What the station's database tests share: two stations flashing 50 boards into one
database at once, and the checks of their serial numbers and records."""

from __future__ import annotations

import json
from pathlib import Path
from typing import Any, Dict, List

from station_files import BASE, SERIAL_AT, start_station, station, station_file

from kova.station.db import Database

ROUNDS = 25  # two stations of one slot each: 50 boards


def two_stations_one_database(start_sim: Any, folder: Path, db: str) -> None:
    sims = [start_sim("--node", "1"), start_sim("--node", "1")]
    files = [station_file(folder, f"st{i}", [("a", sim.com)], first=1000) for i, sim in enumerate(sims)]
    runs = [start_station("run", str(f), "--rounds", str(ROUNDS), "--operator", "op", db=db) for f in files]
    outputs = [r.communicate(timeout=150) for r in runs]
    for run, (out, err) in zip(runs, outputs):
        assert run.returncode == 0, out + err
    database = Database(db)
    try:
        serials = database.serials("line")
        records = database.records()
    finally:
        database.close()
    assert [n for n, _ in serials] == list(range(1000, 1000 + 2 * ROUNDS))
    assert {s for _, s in serials} == {"used"}
    numbers = [r["serial"]["number"] for r in records]
    assert sorted(numbers) == list(range(1000, 1000 + 2 * ROUNDS)), "a number given twice or skipped"
    assert {r["station"] for r in records} == {"st0", "st1"}
    assert all(r["result"] == "ok" and r["operator"] == "op" for r in records)
    for i, sim in enumerate(sims):
        sim.stop()
        last = [r for r in records if r["station"] == f"st{i}"][-1]
        held = sim.dumped(1)[SERIAL_AT - BASE:SERIAL_AT - BASE + 4]
        assert int.from_bytes(held, "little") == last["serial"]["number"]
    exported = station("export", str(files[0]), "--format", "jsonl", db=db)
    assert exported.returncode == 0, exported.stderr
    assert [json.loads(line)["serial"] for line in exported.stdout.splitlines()] == [r["serial"] for r in records]


def records_of(db: str) -> List[Dict[str, Any]]:
    database = Database(db)
    try:
        return database.records()
    finally:
        database.close()

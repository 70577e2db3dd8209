"""kova-station with PostgreSQL: a throwaway cluster that pg_virtualenv (postgresql-common)
makes for this test and drops after it, two stations flashing into it at once."""

from __future__ import annotations

import importlib.util
import select
import shutil
import subprocess
from pathlib import Path
from typing import Iterator

import pytest

from station_checks import two_stations_one_database

_WHY = ("PostgreSQL test skipped: pg_virtualenv (postgresql, postgresql-common) or psycopg "
        "(python3-psycopg) is not installed; scripts/bootstrap installs them")


@pytest.fixture(scope="module")
def postgres() -> Iterator[str]:
    if shutil.which("pg_virtualenv") is None or importlib.util.find_spec("psycopg") is None:
        pytest.skip(_WHY)
    script = 'echo "postgresql://$PGUSER:$PGPASSWORD@$PGHOST:$PGPORT/$PGDATABASE"; exec cat >/dev/null'
    server = subprocess.Popen(["pg_virtualenv", "sh", "-c", script], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert server.stdout is not None and server.stdin is not None
    url, seen = "", []
    while not url:
        ready, _, _ = select.select([server.stdout], [], [], 60)
        line = server.stdout.readline() if ready else ""
        if not line:
            server.kill()
            pytest.fail("pg_virtualenv gave no server: " + "".join(seen))
        seen.append(line)
        url = line.strip() if line.startswith("postgresql://") else ""
    try:
        yield url
    finally:
        server.stdin.close()  # its command ends, and pg_virtualenv drops the cluster
        server.wait(timeout=60)


def test_two_stations_share_one_postgresql(postgres: str, start_sim, tmp_path: Path) -> None:
    two_stations_one_database(start_sim, tmp_path, postgres)


def test_reservations_race_on_postgresql(postgres: str) -> None:
    """Many connections reserving at once: every number once, none skipped."""
    from concurrent.futures import ThreadPoolExecutor

    from kova.station.db import Database

    def take(worker: int) -> list[int]:
        db = Database(postgres)
        try:
            numbers = []
            for i in range(20):
                n = db.reserve("race", 1, f"w{worker}", "s")
                db.settle("race", n, passed=(i % 4 != 0))
                numbers.append(n)
            return numbers
        finally:
            db.close()

    with ThreadPoolExecutor(8) as pool:
        list(pool.map(take, range(8)))
    db = Database(postgres)
    serials = db.serials("race")
    db.close()
    used = [n for n, s in serials if s == "used"]
    assert len(used) == 8 * 15 and len(set(used)) == len(used)
    assert [n for n, _ in serials] == list(range(1, len(serials) + 1))
    assert all(s != "reserved" for _, s in serials)


def test_one_process_per_station_name_on_postgresql(postgres: str) -> None:
    from kova.station.db import Database, DatabaseError

    first, second = Database(postgres), Database(postgres)
    try:
        first.hold_station("st")
        second.hold_station("other")
        with pytest.raises(DatabaseError, match="already runs"):
            second.hold_station("st")
        first.close()  # the process's end drops its hold
        second.hold_station("st")
    finally:
        second.close()

"""The station's database: every board's record, and the serial numbers. SQLite by default
(a file beside the station file), PostgreSQL for a line of stations sharing one server.

Serial numbers are handed out in a transaction that holds the series' row: a board
reserves the lowest number given back by a failed board, else the next new one; a board
that passes makes its number used, one that fails gives it back. So no number is used
twice, and the used numbers have no gaps once every reserved one has been settled."""

from __future__ import annotations

import json
import sqlite3
import sys
from contextlib import contextmanager
from pathlib import Path
from typing import Any, Dict, Iterator, List, Optional, Protocol, Sequence, Tuple

from .clock import iso_now

SCHEMA_VERSION = 1

# Each entry brings the schema from the version before it to its own number.
_MIGRATIONS: List[List[str]] = [
    [
        "CREATE TABLE series (name TEXT PRIMARY KEY, next_number BIGINT NOT NULL)",
        "CREATE TABLE serials (series TEXT NOT NULL REFERENCES series(name), number BIGINT NOT NULL,"
        " state TEXT NOT NULL CHECK (state IN ('reserved', 'used', 'free')), station TEXT NOT NULL,"
        " slot TEXT NOT NULL, changed TEXT NOT NULL, PRIMARY KEY (series, number))",
        "CREATE TABLE records (id {serial_key}, station TEXT NOT NULL, slot TEXT NOT NULL,"
        " port TEXT NOT NULL, node INTEGER NOT NULL, dut TEXT, operator TEXT, serial BIGINT,"
        " result TEXT NOT NULL, exit INTEGER NOT NULL, phase TEXT, start_time TEXT NOT NULL,"
        " end_time TEXT NOT NULL, seconds DOUBLE PRECISION, image_sha256 TEXT NOT NULL,"
        " record TEXT NOT NULL)",
        "CREATE INDEX records_end ON records (end_time)",
    ],
]


class DatabaseError(RuntimeError):
    """The database cannot be opened, or holds a schema this version does not know."""


class _Cursor(Protocol):
    def execute(self, sql: Any, params: Sequence[Any] = ...) -> Any: ...
    def fetchone(self) -> Any: ...
    def fetchall(self) -> List[Any]: ...


class Database:
    """One connection; each method is one transaction."""

    def __init__(self, url: str) -> None:
        self.url = url
        self._pg = url.startswith(("postgresql://", "postgres://"))
        self._path = "" if self._pg else _sqlite_path(url)
        self._locks: List[Any] = []
        try:
            self._conn: Any = self._connect_pg(url) if self._pg else self._connect_sqlite(url)
            self._migrate()
        except (sqlite3.Error, OSError) as e:
            raise DatabaseError(f"cannot open the database {url}: {e}") from e

    @staticmethod
    def _connect_sqlite(url: str) -> sqlite3.Connection:
        path = _sqlite_path(url)
        # autocommit, so that each transaction is begun here, as BEGIN IMMEDIATE: it takes
        # the write lock at once, and another station waits for it instead of failing.
        conn = sqlite3.connect(path, timeout=60, isolation_level=None, check_same_thread=False)
        conn.execute("PRAGMA journal_mode=WAL")
        conn.execute("PRAGMA foreign_keys=ON")
        return conn

    @staticmethod
    def _connect_pg(url: str) -> Any:
        try:
            import psycopg
        except ImportError as e:
            raise DatabaseError("PostgreSQL needs psycopg (Debian: python3-psycopg)") from e
        try:
            return psycopg.connect(url, autocommit=True)
        except psycopg.Error as e:
            raise DatabaseError(f"cannot open the database: {e}") from e

    def close(self) -> None:
        self._conn.close()
        for lock in self._locks:
            lock.close()
        self._locks.clear()

    @contextmanager
    def _transaction(self) -> Iterator[_Cursor]:
        cursor = _Adapted(self._conn.cursor(), self._pg)
        cursor.execute("BEGIN" if self._pg else "BEGIN IMMEDIATE")
        try:
            yield cursor
        except BaseException:
            cursor.execute("ROLLBACK")
            raise
        cursor.execute("COMMIT")

    def _migrate(self) -> None:
        with self._transaction() as c:
            if self._pg:
                # Two stations starting at once on a new database must not both create it.
                c.execute("SELECT pg_advisory_xact_lock(7003)")
            c.execute("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")
            row = c.execute("SELECT max(version) FROM schema_version").fetchone()
            version = row[0] or 0
            if version > SCHEMA_VERSION:
                raise DatabaseError(f"the database has schema {version}; this kova-station knows up to "
                                    f"{SCHEMA_VERSION}: use a newer kova-station")
            key = "BIGSERIAL PRIMARY KEY" if self._pg else "INTEGER PRIMARY KEY AUTOINCREMENT"
            for number in range(version, SCHEMA_VERSION):
                for statement in _MIGRATIONS[number]:
                    c.execute(statement.format(serial_key=key))
                c.execute("INSERT INTO schema_version (version) VALUES (?)", (number + 1,))

    def reserve(self, series: str, first: int, station: str, slot: str) -> int:
        """A number for a board that starts: the lowest one given back, else the next new one."""
        now = iso_now()
        with self._transaction() as c:
            c.execute("INSERT INTO series (name, next_number) VALUES (?, ?) ON CONFLICT (name) DO NOTHING",
                      (series, first))
            lock = " FOR UPDATE" if self._pg else ""
            next_number = c.execute(f"SELECT next_number FROM series WHERE name = ?{lock}", (series,)).fetchone()[0]
            row = c.execute("SELECT min(number) FROM serials WHERE series = ? AND state = 'free'", (series,)).fetchone()
            if row[0] is not None:
                number = int(row[0])
                c.execute("UPDATE serials SET state = 'reserved', station = ?, slot = ?, changed = ?"
                          " WHERE series = ? AND number = ?", (station, slot, now, series, number))
                return number
            number = max(int(next_number), first)
            c.execute("INSERT INTO serials (series, number, state, station, slot, changed)"
                      " VALUES (?, ?, 'reserved', ?, ?, ?)", (series, number, station, slot, now))
            c.execute("UPDATE series SET next_number = ? WHERE name = ?", (number + 1, series))
            return number

    def settle(self, series: str, number: int, passed: bool) -> None:
        """A reserved number made used (the board passed) or given back (it did not)."""
        with self._transaction() as c:
            c.execute("UPDATE serials SET state = ?, changed = ? WHERE series = ? AND number = ?"
                      " AND state = 'reserved'", ("used" if passed else "free", iso_now(), series, number))

    def hold_station(self, station: str) -> None:
        """Takes the station's name for this process until it ends (however it ends), so
        that a second process of the same station is refused instead of reclaiming the
        numbers the first one's boards hold."""
        if self._pg:
            held = self._conn.execute("SELECT pg_try_advisory_lock(7004, hashtext(%s))", (station,)).fetchone()[0]
        else:
            held = self._lock_file(Path(f"{self._path}.{station}.lock"))
        if not held:
            raise DatabaseError(f"station {station} already runs on this database")

    def _lock_file(self, path: Path) -> bool:
        """An exclusive lock on the file, which the system drops when the process ends."""
        handle = open(path, "a+b")
        try:
            if sys.platform == "win32":
                import msvcrt

                msvcrt.locking(handle.fileno(), msvcrt.LK_NBLCK, 1)
            else:
                import fcntl

                fcntl.flock(handle.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            handle.close()
            return False
        self._locks.append(handle)
        return True

    def reclaim(self, series: str, station: str) -> List[int]:
        """Numbers a station left reserved when it was killed, given back when it starts
        again: one process runs a station, so no board of it holds them now."""
        with self._transaction() as c:
            rows = c.execute("SELECT number FROM serials WHERE series = ? AND station = ? AND state = 'reserved'",
                             (series, station)).fetchall()
            c.execute("UPDATE serials SET state = 'free', changed = ? WHERE series = ? AND station = ?"
                      " AND state = 'reserved'", (iso_now(), series, station))
        return [int(r[0]) for r in rows]

    def add_record(self, slot: str, record: Dict[str, Any]) -> None:
        serial = record.get("serial") or {}
        with self._transaction() as c:
            c.execute("INSERT INTO records (station, slot, port, node, dut, operator, serial, result, exit,"
                      " phase, start_time, end_time, seconds, image_sha256, record)"
                      " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                      (record["station"], slot, record["port"], record["node"], record.get("dut"),
                       record.get("operator"), serial.get("number"), record["result"], record["exit"],
                       record.get("phase"), record["start"], record["end"], record.get("seconds"),
                       record["image"]["sha256"], json.dumps(record, ensure_ascii=False)))

    def records(self, since: str = "", station: Optional[str] = None,
                limit: Optional[int] = None) -> List[Dict[str, Any]]:
        """Records that ended at or after since (ISO-8601 UTC), oldest first; with a limit,
        the newest that many."""
        where, params = "end_time >= ?", [since]
        if station is not None:
            where, params = where + " AND station = ?", params + [station]
        order = "DESC" if limit is not None else "ASC"
        sql = f"SELECT slot, record FROM records WHERE {where} ORDER BY end_time {order}, id {order}"
        if limit is not None:
            sql += f" LIMIT {int(limit)}"
        with self._transaction() as c:
            rows = c.execute(sql, params).fetchall()
        out = [dict(json.loads(r[1]), slot=r[0]) for r in rows]
        return out[::-1] if limit is not None else out

    def counts(self, since: str, station: Optional[str] = None) -> Tuple[int, int]:
        """(passed, failed) records since then: one per board and node."""
        where, params = "end_time >= ?", [since]
        if station is not None:
            where, params = where + " AND station = ?", params + [station]
        with self._transaction() as c:
            rows = c.execute(f"SELECT result FROM records WHERE {where}", params).fetchall()
        passed = sum(1 for r in rows if r[0] == "ok")
        return passed, len(rows) - passed

    def serials(self, series: str) -> List[Tuple[int, str]]:
        with self._transaction() as c:
            rows = c.execute("SELECT number, state FROM serials WHERE series = ? ORDER BY number", (series,)).fetchall()
        return [(int(r[0]), str(r[1])) for r in rows]


def _sqlite_path(url: str) -> str:
    return url[len("sqlite:"):] if url.startswith("sqlite:") else url


class _Adapted:
    """A cursor that takes SQLite's '?' placeholders on PostgreSQL too."""

    def __init__(self, cursor: Any, pg: bool) -> None:
        self._cursor = cursor
        self._pg = pg

    def execute(self, sql: Any, params: Sequence[Any] = ()) -> "_Adapted":
        self._cursor.execute(sql.replace("?", "%s") if self._pg else sql, tuple(params))
        return self

    def fetchone(self) -> Any:
        return self._cursor.fetchone()

    def fetchall(self) -> List[Any]:
        return list(self._cursor.fetchall())


def open_database(url: Optional[str], default: Path) -> Database:
    return Database(url or str(default))

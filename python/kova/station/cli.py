"""kova-station run | export | serve."""

from __future__ import annotations

import argparse
import asyncio
import os
import shutil
import signal
import sys
from datetime import datetime, timezone
from pathlib import Path
from typing import Any, Dict, List, Optional

from .config import StationError, load
from .db import Database, DatabaseError
from .export import write
from .flasher import Flasher
from .runner import Runner


def main(argv: Optional[List[str]] = None) -> int:
    args = _parser().parse_args(argv)
    try:
        return int(args.command(args))
    except (StationError, DatabaseError, RuntimeError, ValueError, OSError) as e:
        print(f"kova-station: {e}", file=sys.stderr)
        return 2
    except Exception as e:
        # The database's own errors (sqlite3, psycopg) in the middle of a run.
        if type(e).__module__.split(".")[0] not in ("sqlite3", "psycopg"):
            raise
        print(f"kova-station: the database failed: {e}", file=sys.stderr)
        return 2


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="kova-station", description="a production-line station on kova-flash")
    commands = parser.add_subparsers(required=True, metavar="COMMAND")
    run = commands.add_parser("run", help="flash a board on every slot, round after round")
    _common(run)
    run.add_argument("--rounds", type=int, default=1, help="rounds of boards (default 1)")
    run.add_argument("--operator", help="the operator's name, in every record")
    run.add_argument("--dut", help="the board's id (a scanned label), in its records")
    run.add_argument("--quiet", action="store_true", help="no line per board")
    run.set_defaults(command=_run)
    export = commands.add_parser("export", help="records as CSV or JSON lines on standard output")
    _common(export)
    export.add_argument("--since", default="", help="records that ended then or later: a date or ISO-8601 UTC time")
    export.add_argument("--format", choices=["csv", "jsonl"], default="csv")
    export.set_defaults(command=_export)
    serve = commands.add_parser("serve", help="the station's dashboard")
    _common(serve)
    serve.add_argument("--listen", help="HOST:PORT beyond loopback (needs --token)")
    serve.add_argument("--port", type=int, default=8470, help="loopback port (default 8470)")
    serve.add_argument("--token", help="the token the page's actions must carry")
    serve.add_argument("--operator", help="the operator's name, in every record")
    serve.set_defaults(command=_serve)
    return parser


def _common(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("station", type=Path, metavar="STATION.toml")
    parser.add_argument("--db", help="sqlite:PATH or postgresql://... (default: a file beside the station file)")
    parser.add_argument("--flasher", default=os.environ.get("KOVA_FLASH") or shutil.which("kova-flash") or "kova-flash",
                        help="the kova-flash program")


def _open(args: argparse.Namespace) -> tuple[Flasher, Database]:
    station = load(args.station)
    if not station.image.is_file():
        raise StationError(f"{args.station}: image {station.image} is not a file")
    return Flasher.probe(args.flasher, station), Database(args.db or str(station.default_db))


def _run(args: argparse.Namespace) -> int:
    if args.rounds < 1:
        raise ValueError("--rounds: 1 or more")
    flasher, db = _open(args)
    runner = Runner(flasher, db, args.operator)
    if not args.quiet:
        runner.listeners.append(_print_record)

    async def go() -> bool:
        asyncio.get_running_loop().add_signal_handler(signal.SIGINT, runner.interrupt)
        asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, runner.interrupt)
        return await runner.rounds(args.rounds, args.dut)

    try:
        passed = asyncio.run(go())
    finally:
        db.close()
    return 130 if runner.stopping else (0 if passed else 1)


def _print_record(slot: str, line: Dict[str, Any]) -> None:
    if line.get("phase") != "record":
        return
    r = line["record"]
    serial = "" if r["serial"] is None else f" serial {r['serial']['number']}"
    where = f" ({r['phase']})" if r["result"] != "ok" and r.get("phase") else ""
    print(f"{slot} {r['port']} node {r['node']}{serial}: {r['result']}{where}", flush=True)


def _export(args: argparse.Namespace) -> int:
    station = load(args.station)
    db = Database(args.db or str(station.default_db))
    try:
        write(db.records(_since(args.since)), args.format, sys.stdout)
    finally:
        db.close()
    return 0


def _since(text: str) -> str:
    if not text:
        return ""
    try:
        moment = datetime.fromisoformat(text.replace("Z", "+00:00"))
    except ValueError as e:
        raise ValueError(f"--since: {text!r} is not a date or an ISO-8601 time") from e
    if moment.tzinfo is not None:
        moment = moment.astimezone(timezone.utc).replace(tzinfo=None)
    return moment.isoformat(timespec="milliseconds") + "Z"


def _serve(args: argparse.Namespace) -> int:
    from .web import serve

    flasher, db = _open(args)
    try:
        runner = Runner(flasher, db, args.operator)
        runner.claim()
        serve(runner, args.listen, args.port, args.token)
    finally:
        db.close()
    return 0

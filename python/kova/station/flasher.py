"""One board on one slot: kova-flash as a child process with --progress json, its lines
passed on as they come, and at the end the board's records, one per node.

kova-flash is the one engine: it writes the serial number into the board's copy of the
image and appends the board's record (--record); this side starts it, passes its lines
on and stores its records. Where kova-flash wrote none (it was refused the command, or
ended by a signal), the record is made here from its JSON lines in the same layout."""

from __future__ import annotations

import asyncio
import hashlib
import json
import os
import signal
import subprocess
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable, Dict, List, Optional

from .clock import iso_now
from .config import Slot, Station

RECORD_VERSION = 1
STOP_GRACE = 10.0 + 10.0  # seconds: kova-flash's default erase time-out, and ten more
Listener = Callable[[str, Dict[str, Any]], None]


@dataclass
class Flasher:
    """What every board of a station shares: the program, what it can do, the image."""

    program: str
    station: Station
    version: str = ""
    image_sha256: str = ""
    image_size: int = 0

    @classmethod
    def probe(cls, program: str, station: Station) -> "Flasher":
        if "--record" not in _output([program, "flash", "--help"]):
            raise RuntimeError(f"{program} writes no records (--record): a newer kova-flash is needed")
        version = _output([program, "--version"]).strip().split()[-1:] or [""]
        data = station.image.read_bytes()
        return cls(program, station, version[0], hashlib.sha256(data).hexdigest(), len(data))


def _output(command: List[str]) -> str:
    try:
        return subprocess.run(command, capture_output=True, text=True, timeout=30).stdout
    except (OSError, subprocess.TimeoutExpired) as e:
        raise RuntimeError(f"cannot run {command[0]}: {e}") from e


@dataclass
class _Node:
    phase: Optional[str] = None
    result: Optional[str] = None
    exit: Optional[int] = None
    blocks: int = 0
    retries: int = 0
    rate: float = 0.0


@dataclass
class Board:
    """One board's run on a slot."""

    flasher: Flasher
    slot: Slot
    serial: Optional[int]
    dut: Optional[str]
    operator: Optional[str]
    listener: Listener
    process: Optional[asyncio.subprocess.Process] = None
    interrupted: bool = False
    start: str = ""
    _began: float = 0.0
    _nodes: Dict[int, _Node] = field(default_factory=dict)
    _last_phase: Optional[str] = None
    _errors: List[str] = field(default_factory=list)

    async def run(self) -> List[Dict[str, Any]]:
        self.start, self._began = iso_now(), time.monotonic()
        with tempfile.TemporaryDirectory(prefix="kova-station-") as folder:
            command = self._command(Path(folder))
            self.process = await asyncio.create_subprocess_exec(
                *command, stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.PIPE,
                stdin=asyncio.subprocess.DEVNULL, start_new_session=True, limit=1 << 20)
            if self.interrupted:  # Ctrl-C came while the child was being started
                self.interrupt()
            await asyncio.gather(self._read_lines(), self._read_errors())
            code = await self.process.wait()
            own = Path(folder, "record.jsonl")
            records = _theirs(own, self._records(code)) if own.exists() else self._records(code)
        return records

    def interrupt(self) -> None:
        """Ctrl-C for this board: SIGINT to its kova-flash, which stops once the call under
        way has ended (an erase may take its whole time-out); one that has not stopped by
        then and STOP_GRACE more is ended by force."""
        self.interrupted = True
        if self.process is not None and self.process.returncode is None:
            os.kill(self.process.pid, signal.SIGINT)
            asyncio.get_running_loop().call_later(STOP_GRACE, self._kill)

    def _kill(self) -> None:
        if self.process is not None and self.process.returncode is None:
            self.process.kill()

    def _command(self, folder: Path) -> List[str]:
        st = self.flasher.station
        args = ["--port", self.slot.port, "--node", ",".join(str(n) for n in st.nodes), "--progress", "json",
                "--record", str(folder / "record.jsonl"), "--station", st.name]
        args += ["--operator", self.operator] if self.operator else []
        args += ["--dut", self.dut] if self.dut else []
        args += ["--address", str(st.address)] if st.address is not None else []
        args += ["--codes", st.codes] if st.codes is not None else []
        args += ["--retries", str(st.retries)] if st.retries is not None else []
        args += ["--baud", str(st.baud)] if st.baud is not None else []
        if st.serial is not None and self.serial is not None:
            args += ["--serial-at", f"0x{st.serial.address:08X}", "--serial", str(self.serial),
                     "--serial-format", st.serial.format.name]
            args += ["--serial-over-data"] if st.serial.over_data else []
        return [self.flasher.program, "flash", str(st.image), *args]

    async def _read_lines(self) -> None:
        assert self.process is not None and self.process.stdout is not None
        async for raw in self.process.stdout:
            try:
                line = json.loads(raw)
            except ValueError:
                continue
            if isinstance(line, dict):
                self._take(line)
                self.listener(self.slot.name, line)

    async def _read_errors(self) -> None:
        assert self.process is not None and self.process.stderr is not None
        async for raw in self.process.stderr:
            self._errors = (self._errors + [raw.decode("utf-8", "replace").rstrip()])[-5:]

    def _take(self, line: Dict[str, Any]) -> None:
        phase, node = line.get("phase"), line.get("node")
        if isinstance(phase, str) and phase != "library":
            self._last_phase = phase
        if not isinstance(node, int):
            return
        state = self._nodes.setdefault(node, _Node())
        if phase != "library":
            state.phase = phase
        if phase == "write":
            state.blocks = int(line.get("block", 0))
        if phase == "done" and line.get("result") == "ok":
            state.result, state.exit = "ok", 0
            state.retries = int(line.get("retries", 0))
            state.rate = float(line.get("rate", 0.0))
        elif line.get("result") == "failed":
            state.result, state.exit = "failed", int(line.get("exit", 1))
        elif line.get("result") == "retry":
            state.retries += 1

    def _records(self, code: int) -> List[Dict[str, Any]]:
        end, out = iso_now(), []
        for node in self.flasher.station.nodes:
            state = self._nodes.get(node, _Node(phase=self._last_phase))
            result = state.result or "failed"
            if result != "ok" and (self.interrupted or code in (130, 143) or code < 0):
                result = "interrupted"
            exit_code = 0 if state.result == "ok" else (state.exit if state.exit is not None else _exit(code))
            out.append(self._record(node, state, result, exit_code, end))
        return out

    def _record(self, node: int, state: _Node, result: str, exit_code: int, end: str) -> Dict[str, Any]:
        st, fl = self.flasher.station, self.flasher
        scheme = st.serial
        record: Dict[str, Any] = {
            "record": RECORD_VERSION, "start": self.start, "end": end, "station": st.name,
            "operator": self.operator, "dut": self.dut, "port": self.slot.port, "device": None, "usb": None,
            "path": None, "node": node,
            "image": {"path": str(st.image), "size": fl.image_size, "sha256": fl.image_sha256},
            "serial": None if scheme is None or self.serial is None else
            {"number": self.serial, "address": f"0x{scheme.address:08X}", "format": scheme.format.name},
            "result": result, "exit": exit_code, "phase": None if result == "ok" else state.phase,
            "blocks": state.blocks, "retries": state.retries, "copies": 0,
            "seconds": round(time.monotonic() - self._began, 3),
            "rate": state.rate, "kova": fl.version,
        }
        if result != "ok" and self._errors:
            record["message"] = self._errors[-1]
        return record


def _exit(code: int) -> int:
    """The exit code of a child, with a signal's death as the shell shows it (128 + N)."""
    return 128 - code if code < 0 else code


def _theirs(path: Path, ours: List[Dict[str, Any]]) -> List[Dict[str, Any]]:
    """kova-flash's own records, by node; ours for a node it wrote none for."""
    theirs: Dict[int, Dict[str, Any]] = {}
    for text in path.read_text(encoding="utf-8").splitlines():
        try:
            line = json.loads(text)
        except ValueError:
            continue
        if isinstance(line, dict) and isinstance(line.get("node"), int):
            theirs[line["node"]] = line
    return [theirs.get(r["node"], r) for r in ours]

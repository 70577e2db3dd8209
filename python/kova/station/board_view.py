"""What the dashboard shows of each slot, kept up to date from the boards' lines: phase,
bytes done of the image, serial number, result and time."""

from __future__ import annotations

import time
from dataclasses import asdict, dataclass
from typing import Any, Dict, List, Optional

from .config import Slot


@dataclass
class Tile:
    name: str
    port: str
    state: str = "idle"  # idle, running, passed, failed, interrupted
    phase: str = ""
    done: int = 0
    total: int = 0
    serial: Optional[int] = None
    dut: Optional[str] = None
    seconds: float = 0.0
    message: str = ""
    _started: float = 0.0

    def take(self, line: Dict[str, Any]) -> None:
        phase = str(line.get("phase", ""))
        if phase == "start":
            self.state, self.phase, self.done, self.total, self.message = "running", "start", 0, 0, ""
            self.serial, self.dut, self._started = line.get("serial"), line.get("dut"), time.monotonic()
        elif phase == "record":
            record = line["record"]
            if self.state != "failed" and self.state != "interrupted":
                self.state = {"ok": "passed"}.get(record["result"], record["result"])
            self.phase = record.get("phase") or "done"
            self.message = str(record.get("message", ""))
        elif phase != "library":
            self.phase = phase
            self.done = int(line.get("done", self.done))
            self.total = int(line.get("total", self.total))
        if self._started:
            self.seconds = round(time.monotonic() - self._started, 1)

    def view(self) -> Dict[str, Any]:
        out = asdict(self)
        del out["_started"]
        return out


def tiles(slots: List[Slot]) -> Dict[str, Tile]:
    return {s.name: Tile(s.name, s.port) for s in slots}

"""Rounds of a station: a board on every slot at once, each with a serial number reserved
before it starts and settled when it ends, its records stored as soon as it ends.
Ctrl-C interrupts every board; each then gets its record with what it holds."""

from __future__ import annotations

import asyncio
from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional

from .config import Slot
from .db import Database
from .flasher import Board, Flasher, Listener


@dataclass
class Runner:
    flasher: Flasher
    db: Database
    operator: Optional[str] = None
    listeners: List[Listener] = field(default_factory=list)
    stopping: bool = False
    _claimed: bool = False
    _boards: Dict[str, Board] = field(default_factory=dict)

    @property
    def busy(self) -> bool:
        return bool(self._boards)

    async def rounds(self, count: int, dut: Optional[str] = None) -> bool:
        """count rounds, or fewer after an interrupt; True when every board passed."""
        self.claim()
        passed = True
        for _ in range(count):
            if self.stopping:
                return False
            # Every board ends before a fault of one (the database gone) goes up: none is left
            # running unwatched.
            results = await asyncio.gather(*(self._board(s, dut) for s in self.flasher.station.slots),
                                           return_exceptions=True)
            for r in results:
                if isinstance(r, BaseException):
                    raise r
            passed = all(results) and passed
        return passed and not self.stopping

    def claim(self) -> None:
        """The station's name for this process, and the numbers a killed run of it left."""
        if self._claimed:
            return
        self.db.hold_station(self.flasher.station.name)
        scheme = self.flasher.station.serial
        if scheme is not None:
            self.db.reclaim(scheme.series, self.flasher.station.name)
        self._claimed = True

    def interrupt(self) -> None:
        self.stopping = True
        for board in list(self._boards.values()):
            board.interrupt()

    async def _board(self, slot: Slot, dut: Optional[str]) -> bool:
        scheme = self.flasher.station.serial
        station = self.flasher.station.name
        serial = None if scheme is None else self.db.reserve(scheme.series, scheme.first, station, slot.name)
        board = Board(self.flasher, slot, serial, dut, self.operator, self._tell)
        self._boards[slot.name] = board
        self._tell(slot.name, {"phase": "start", "serial": serial, "dut": dut})
        passed = False
        try:
            records = await board.run()
            for r in records:
                self.db.add_record(slot.name, r)
                self._tell(slot.name, {"phase": "record", "record": r})
            # Used only once its records are stored: a pass nobody can look up is no pass.
            passed = all(r["result"] == "ok" for r in records)
        finally:
            del self._boards[slot.name]
            if scheme is not None and serial is not None:
                self.db.settle(scheme.series, serial, passed)
        return passed

    def _tell(self, slot: str, line: Dict[str, Any]) -> None:
        for listener in self.listeners:
            listener(slot, line)

"""kova-sim in its own process, for the Python tests and benchmarks: its first line names
the port, control lines put frames on its bus, and stop() ends it with SIGTERM so that it
writes its flash dumps and its bus log."""

from __future__ import annotations

import os
import select
import signal
import subprocess
from pathlib import Path
from typing import List, Optional


class Sim:
    """kova-sim in its own process. Its first line names the port; control lines put
    frames on its bus; stop() ends it with SIGTERM, so that it writes its dumps and log."""

    def __init__(self, program: str, folder: Path, args: List[str]) -> None:
        self.folder = folder
        self.fifo = folder / "control"
        os.mkfifo(self.fifo)
        self.log = folder / "bus.log"
        self.dump = folder / "dump"
        self.output = ""
        self._control: Optional[int] = None
        self.process = subprocess.Popen(
            [program, *args, "--control", str(self.fifo), "--log", str(self.log), "--dump", str(self.dump)],
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
        )
        first = self._first_line()
        parts = first.split()
        if len(parts) != 3 or parts[0] != "kova-sim:" or not parts[1].startswith("COM"):
            raise RuntimeError(f"kova-sim did not name its port: {first!r} {self.stop()}")
        self.com, self.device = parts[1], parts[2]
        self.port = int(self.com[3:])
        # Opened read-write, so that this end never blocks for want of a reader.
        self._control = os.open(self.fifo, os.O_RDWR)

    def _first_line(self) -> str:
        assert self.process.stdout is not None
        ready, _, _ = select.select([self.process.stdout], [], [], 10)
        return self.process.stdout.readline().strip() if ready else ""

    def control(self, *lines: str) -> None:
        assert self._control is not None, "the sim has stopped"
        data = "".join(line + "\n" for line in lines).encode()
        while data:
            data = data[os.write(self._control, data):]

    def frames(self, *texts: str) -> None:
        """Frames on the bus as if from another node, in cansend syntax."""
        self.control(*(f"frame {t}" for t in texts))

    def stop(self) -> str:
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            out, _ = self.process.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            out, _ = self.process.communicate()
        if self._control is not None:
            os.close(self._control)
            self._control = None
        self.output += out or ""
        return self.output

    def dumped(self, node: int) -> bytes:
        return (self.dump / f"node-{node}.bin").read_bytes()

    def logged(self) -> List[str]:
        """The frames of --log, in cansend syntax, in bus order."""
        return [line.split()[2] for line in self.log.read_text().splitlines() if line]

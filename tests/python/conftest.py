"""What the Python tests share: the package from the checkout with its python-can entry
point made visible, and kova-sim as a separate process with its control FIFO.

CTest passes the built programs: KOVA_LIBRARY (libkova.so), KOVA_SIM, KOVA_FLASH."""

from __future__ import annotations

import os
import select
import signal
import subprocess
import sys
import tempfile
import tomllib
from pathlib import Path
from typing import Dict, Iterator, List, Optional

import pytest

ROOT = Path(__file__).resolve().parents[2]
PACKAGE = ROOT / "python"


def _metadata_dir() -> Path:
    """A folder with the package's dist-info, made from pyproject.toml, so that
    importlib.metadata (and with it python-can) finds the "kova" interface of the
    checkout's package, here and in the programs the tests start."""
    project = tomllib.loads((PACKAGE / "pyproject.toml").read_text())["project"]
    folder = Path(tempfile.mkdtemp(prefix="kova-meta-"))
    info = folder / f"kova-{project['version']}.dist-info"
    info.mkdir()
    (info / "METADATA").write_text(
        f"Metadata-Version: 2.1\nName: kova\nVersion: {project['version']}\n"
    )
    lines: List[str] = []
    for group, entries in project["entry-points"].items():
        lines.append(f"[{group}]")
        lines += [f"{name} = {target}" for name, target in entries.items()]
    (info / "entry_points.txt").write_text("\n".join(lines) + "\n")
    return folder


META = _metadata_dir()
sys.path[:0] = [str(PACKAGE), str(META)]
os.environ["PYTHONPATH"] = os.pathsep.join(
    [str(PACKAGE), str(META)] + [p for p in [os.environ.get("PYTHONPATH")] if p]
)
os.environ["PYTHONDONTWRITEBYTECODE"] = "1"
os.environ["PYTHONUNBUFFERED"] = "1"

SIM = os.environ.get("KOVA_SIM", str(ROOT / "build/linux/bin/kova-sim"))
FLASH = os.environ.get("KOVA_FLASH", str(ROOT / "build/linux/bin/kova-flash"))
os.environ.setdefault("KOVA_LIBRARY", str(ROOT / "build/linux/lib/libkova.so"))


def pytest_unconfigure(config: object) -> None:
    import shutil

    shutil.rmtree(META, ignore_errors=True)


class Sim:
    """kova-sim in its own process. Its first line names the port; control lines put
    frames on its bus; stop() ends it with SIGTERM, so that it writes its dumps and log."""

    def __init__(self, folder: Path, args: List[str]) -> None:
        self.folder = folder
        self.fifo = folder / "control"
        os.mkfifo(self.fifo)
        self.log = folder / "bus.log"
        self.dump = folder / "dump"
        self.process = subprocess.Popen(
            [SIM, *args, "--control", str(self.fifo), "--log", str(self.log), "--dump", str(self.dump)],
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
        )
        first = self._first_line()
        parts = first.split()
        if len(parts) != 3 or parts[0] != "kova-sim:" or not parts[1].startswith("COM"):
            self.stop()
            raise RuntimeError(f"kova-sim did not name its port: {first!r}")
        self.com, self.device = parts[1], parts[2]
        self.port = int(self.com[3:])
        # Opened read-write, so that this end never blocks for want of a reader.
        self._control = os.open(self.fifo, os.O_RDWR)
        self.output = ""

    def _first_line(self) -> str:
        assert self.process.stdout is not None
        ready, _, _ = select.select([self.process.stdout], [], [], 10)
        return self.process.stdout.readline().strip() if ready else ""

    def control(self, *lines: str) -> None:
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
        if getattr(self, "_control", None) is not None:
            os.close(self._control)
            self._control = None
        self.output += out or ""
        return self.output

    def dumped(self, node: int) -> bytes:
        return (self.dump / f"node-{node}.bin").read_bytes()

    def logged(self) -> List[str]:
        """The frames of --log, in cansend syntax, in bus order."""
        return [line.split()[2] for line in self.log.read_text().splitlines() if line]


@pytest.fixture
def start_sim(tmp_path: Path) -> Iterator:
    started: List[Sim] = []

    def start(*args: str) -> Sim:
        folder = tmp_path / f"sim{len(started)}"
        folder.mkdir()
        sim = Sim(folder, list(args))
        started.append(sim)
        return sim

    yield start
    for sim in started:
        sim.stop()


@pytest.fixture
def sim(start_sim) -> Sim:
    """One node at address 1, the bus at 500 kbit/s."""
    return start_sim("--node", "1")


def run_env(extra: Optional[Dict[str, str]] = None) -> Dict[str, str]:
    env = dict(os.environ)
    env.update(extra or {})
    return env

"""What the package's tests and the bridge's tests share: kova-sim children that end with
the test, frames taken off a python-can bus, and python-can's can.logger as a child.
Each conftest names this module in pytest_plugins, for the fixtures."""

from __future__ import annotations

import os
import signal
import subprocess
import time
from pathlib import Path
from typing import Iterator, List, Optional

import pytest

from sim_process import Sim

ROOT = Path(__file__).resolve().parents[2]
SIM = os.environ.get("KOVA_SIM", str(ROOT / "build/linux/bin/kova-sim"))


@pytest.fixture
def start_sim(tmp_path: Path) -> Iterator:
    """Starts kova-sim with the arguments given, each in its own folder; all are stopped
    after the test."""
    started: List[Sim] = []

    def start(*args: str) -> Sim:
        folder = tmp_path / f"sim{len(started)}"
        folder.mkdir()
        sim = Sim(SIM, folder, list(args))
        started.append(sim)
        return sim

    yield start
    for sim in started:
        sim.stop()


@pytest.fixture
def sim(start_sim) -> Sim:
    """One node at address 1, the bus at 500 kbit/s."""
    return start_sim("--node", "1")


def recv_frames(bus, count: int, timeout: float = 20.0):
    """Up to count frames, as many as come within timeout seconds."""
    frames = []
    deadline = time.monotonic() + timeout
    while len(frames) < count and time.monotonic() < deadline:
        msg = bus.recv(0.5)
        if msg is not None:
            frames.append(msg)
    return frames


def start_can_logger(python: str, args: List[str], out: Path, cwd: Optional[Path] = None,
                     env: Optional[dict] = None) -> subprocess.Popen:
    """can.logger on the interface of args, writing out, once it says it is connected."""
    logger = subprocess.Popen([python, "-m", "can.logger", *args, "-f", str(out)], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, cwd=cwd, env=env)
    assert logger.stdout is not None
    seen = []
    for line in logger.stdout:
        seen.append(line)
        if line.startswith("Can Logger"):
            return logger
    logger.wait()
    raise AssertionError("can.logger did not start: " + "".join(seen))


def stop_can_logger(logger: subprocess.Popen) -> str:
    """What Ctrl-C does: the logger closes its file and ends well. Its further output."""
    logger.send_signal(signal.SIGINT)
    rest, _ = logger.communicate(timeout=20)
    assert logger.returncode == 0, rest
    return rest

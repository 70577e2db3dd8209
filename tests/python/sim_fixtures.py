"""What the package's tests and the bridge's tests share: kova-sim children that end with
the test, and frames taken off a python-can bus. A conftest imports the fixtures, so
that pytest finds them there."""

from __future__ import annotations

import os
import time
from pathlib import Path
from typing import Iterator, List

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

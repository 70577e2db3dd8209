"""What the bridge tests share: kova-sim as the adapter (tests/python/sim_process.py)
and kova-bridge as a child process whose first line says where it serves.

CTest passes the built programs: KOVA_SIM and KOVA_BRIDGE."""

from __future__ import annotations

import os
import select
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path
from typing import Iterator, List

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "python"))

from sim_process import Sim  # noqa: E402

# start_sim and sim.
pytest_plugins = ["shared_fixtures"]

BRIDGE = os.environ.get("KOVA_BRIDGE", str(ROOT / "build/linux/bin/kova-bridge"))

CHECK_ID = 0x14  # node 1, code 04 (Check)
REPLY_OK_ID = 0x1E  # node 1, code 0E (ReplyOk)
CHECK_REPLY = bytes.fromhex("0001000000040000")  # version 0x00010000, flash 0x00040000


class Bridge:
    """kova-bridge in its own process; stop() ends it with a signal and returns its exit
    code; the status lines of --json come back from json_lines()."""

    def __init__(self, mode: str, sim: Sim, args: List[str], folder: Path) -> None:
        self.err_path = folder / f"bridge-{mode}.err"
        self._err = open(self.err_path, "w")
        self.process = subprocess.Popen(
            [BRIDGE, mode, "--port", sim.com, "--baud", "921600", *args],
            stdout=subprocess.PIPE,
            stderr=self._err,
            text=True,
        )
        self.out_lines: List[str] = []
        self.first = self._first_line()
        self.words = self.first.split()

    def _first_line(self) -> str:
        assert self.process.stdout is not None
        ready, _, _ = select.select([self.process.stdout], [], [], 15)
        line = self.process.stdout.readline().strip() if ready else ""
        if not line.startswith("kova-bridge: "):
            self.stop()
            raise RuntimeError(f"kova-bridge did not start: {line!r} {self.errors()}")
        return line

    @property
    def address(self):
        host, port = self.words[2].rsplit(":", 1)
        return host, int(port)

    @property
    def terminal(self) -> str:
        return self.words[2]

    def wait(self, timeout: float) -> int:
        code = self.process.wait(timeout=timeout)
        self._drain()
        return code

    def stop(self, sig: int = signal.SIGTERM) -> int:
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            code = self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("kova-bridge did not end within 10 s of its signal")
        self._drain()
        return code

    def _drain(self) -> None:
        if self.process.stdout is not None and not self.process.stdout.closed:
            self.out_lines += self.process.stdout.read().splitlines()
            self.process.stdout.close()
        self._err.close()

    def errors(self) -> str:
        if not self._err.closed:
            self._err.flush()
        return self.err_path.read_text()

    def json_lines(self):
        import json

        return [json.loads(line) for line in self.out_lines if line.startswith("{")]


@pytest.fixture
def start_bridge(tmp_path: Path) -> Iterator:
    started: List[Bridge] = []

    def start(mode: str, sim: Sim, *args: str) -> Bridge:
        bridge = Bridge(mode, sim, list(args), tmp_path)
        started.append(bridge)
        return bridge

    yield start
    for bridge in started:
        if bridge.process.poll() is None:
            bridge.stop()


def connect(address, timeout: float = 10.0) -> socket.socket:
    s = socket.create_connection(address, timeout=timeout)
    s.settimeout(timeout)
    return s


def read_until(s: socket.socket, marker: bytes, timeout: float = 10.0) -> bytes:
    """What the server sent up to and with marker; fails past timeout."""
    data = b""
    deadline = time.monotonic() + timeout
    while marker not in data:
        left = deadline - time.monotonic()
        assert left > 0, f"no {marker!r} in {data[-300:]!r}"
        s.settimeout(left)
        chunk = s.recv(65536)
        assert chunk, f"closed before {marker!r}: {data[-300:]!r}"
        data += chunk
    return data


def raw_client(address) -> socket.socket:
    """A socketcand client in raw mode, by hand."""
    s = connect(address)
    assert read_until(s, b"< hi >") == b"< hi >"
    s.sendall(b"< open can0 >")
    read_until(s, b"< ok >")
    s.sendall(b"< rawmode >")
    read_until(s, b"< ok >")
    return s


def wait_for(condition, timeout: float = 10.0) -> bool:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.02)
    return condition()

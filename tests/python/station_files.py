"""Station files and kova-station runs for the station's tests: kova-station as a child
process (python3 -m kova.station) driving the real kova-flash against kova-sims."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path
from typing import List, Optional, Sequence, Tuple

from conftest import FLASH, run_env

BASE = 0x08000000
SERIAL_AT = BASE + 0x200  # inside the test image: the number replaces its bytes there


def image(folder: Path, size: int = 3000) -> Path:
    path = folder / "app.bin"
    path.write_bytes(bytes((i * 7 + i // 251) & 0xFF for i in range(size)))
    return path


def station_file(folder: Path, name: str, slots: Sequence[Tuple[str, str]], *, first: int = 1,
                 form: str = "u32le", series: str = "line", over_data: bool = True,
                 nodes: Sequence[int] = (1,)) -> Path:
    """A station with the given (name, port) slots, the raw image app.bin at BASE, node 1
    (or the nodes given)."""
    if not (folder / "app.bin").exists():
        image(folder)
    text = f'station = "{name}"\nimage = "app.bin"\naddress = {BASE}\nnodes = {list(nodes)}\nretries = 1\n'
    for slot, port in slots:
        text += f'[[slots]]\nname = "{slot}"\nport = "{port}"\n'
    text += f'[serial]\nseries = "{series}"\nfirst = {first}\nformat = "{form}"\naddress = {SERIAL_AT}\n'
    text += f"over_data = {str(over_data).lower()}\n"
    path = folder / f"{name}.toml"
    path.write_text(text)
    return path


def command(*args: str) -> List[str]:
    return [sys.executable, "-m", "kova.station", *args]


def station(*args: str, db: Optional[str] = None, timeout: float = 120) -> subprocess.CompletedProcess:
    extra = ["--db", db] if db else []
    return subprocess.run(command(*args, *extra), capture_output=True, text=True, timeout=timeout,
                          env=run_env({"KOVA_FLASH": FLASH}))


def start_station(*args: str, db: Optional[str] = None) -> subprocess.Popen:
    extra = ["--db", db] if db else []
    return subprocess.Popen(command(*args, *extra), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=run_env({"KOVA_FLASH": FLASH}))


def sqlite_url(path: Path) -> str:
    return f"sqlite:{os.fspath(path)}"

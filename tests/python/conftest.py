"""What the Python tests share: the package from the checkout with its python-can entry
point made visible, and kova-sim as a separate process with its control FIFO.

CTest passes the built programs: KOVA_LIBRARY (libkova.so), KOVA_SIM, KOVA_FLASH."""

from __future__ import annotations

import os
import sys
import tempfile
import tomllib
from dataclasses import dataclass
from pathlib import Path
from typing import Dict, List, Optional

ROOT = Path(__file__).resolve().parents[2]
PACKAGE = ROOT / "python"


def _metadata_dir() -> Path:
    """A folder with the package's dist-info, made from pyproject.toml, so that
    importlib.metadata (and with it python-can) finds the "kova" interface of the
    checkout's package, here and in the programs the tests start."""
    project = tomllib.loads((PACKAGE / "pyproject.toml").read_text())["project"]
    version = (PACKAGE / "kova/_version.py").read_text().split('"')[1]
    folder = Path(tempfile.mkdtemp(prefix="kova-meta-"))
    info = folder / f"kova-{version}.dist-info"
    info.mkdir()
    (info / "METADATA").write_text(
        f"Metadata-Version: 2.1\nName: kova\nVersion: {version}\n"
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

FLASH = os.environ.get("KOVA_FLASH", str(ROOT / "build/linux/bin/kova-flash"))
os.environ.setdefault("KOVA_LIBRARY", str(ROOT / "build/linux/lib/libkova.so"))
IMAGES = ROOT / "tests/data/images"  # the shared table and its files

# start_sim and sim.
pytest_plugins = ["shared_fixtures"]


def pytest_unconfigure(config: object) -> None:
    import shutil

    shutil.rmtree(META, ignore_errors=True)


@dataclass(frozen=True)
class ImageCase:
    """A row of the image table that kova-flash's reader tests read too."""

    name: str
    path: Path
    format: Optional[str]
    address: Optional[int]
    outcome: str  # in the package's words: it names address= where kova-flash says --address


def image_cases() -> List[ImageCase]:
    folder = IMAGES
    cases = []
    for number, text in enumerate((folder / "cases.txt").read_text().splitlines(), 1):
        if text and not text.startswith("#"):
            file, fmt, address, outcome = text.split(maxsplit=3)
            cases.append(ImageCase(f"{number}-{file}", folder / file, None if fmt == "auto" else fmt,
                                   None if address == "-" else int(address, 0),
                                   outcome.replace("--address", "address=")))
    return cases


def run_env(extra: Optional[Dict[str, str]] = None) -> Dict[str, str]:
    env = dict(os.environ)
    env.update(extra or {})
    return env

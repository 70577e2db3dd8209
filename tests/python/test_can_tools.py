"""python-can's own programs with -i kova, as a user runs them, against kova-sim."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import time
import venv
from pathlib import Path

import can

from conftest import PACKAGE, run_env
from shared_fixtures import start_can_logger, stop_can_logger

# Standard, extended, remote and empty frames, in cansend syntax and as python-can reads
# them back: (id, extended, remote, data). python-can's candump writer keeps no length
# for a remote frame.
INJECTED = [
    ("123#DEADBEEF", (0x123, False, False, b"\xde\xad\xbe\xef")),
    ("1ABCDEF0#0011223344556677", (0x1ABCDEF0, True, False, bytes.fromhex("0011223344556677"))),
    ("7FF#R", (0x7FF, False, True, b"")),
    ("00000042#R2", (0x42, True, True, b"")),
    ("000#", (0x000, False, False, b"")),
    ("00000000#", (0x0, True, False, b"")),
    ("456#AA55A5", (0x456, False, False, b"\xaa\x55\xa5")),  # the line's framing bytes
]


def start_logger(python: str, sim, out: Path, cwd: Path, env=None) -> subprocess.Popen:
    """can.logger on the kova interface, once it says it is connected."""
    return start_can_logger(python, ["-i", "kova", "-c", sim.com, "-b", "500000"], out, cwd, env or run_env())


def read_log(path: Path):
    return [(m.arbitration_id, m.is_extended_id, m.is_remote_frame, bytes(m.data or b""))
            for m in can.CanutilsLogReader(str(path))]


def check_logger_records(python: str, sim, folder: Path, env) -> None:
    """can.logger under that interpreter, started in folder, writes the frame the bus carried."""
    out = folder / "out.log"
    logger = start_logger(python, sim, out, folder, env)
    sim.frames("321#CAFE")
    time.sleep(1.0)
    stop_can_logger(logger)
    assert read_log(out) == [(0x321, False, False, b"\xca\xfe")]


def test_can_logger_records_what_the_bus_carried(sim, tmp_path):
    out = tmp_path / "out.log"
    logger = start_logger(sys.executable, sim, out, tmp_path)
    sim.frames(*(text for text, _ in INJECTED))
    # can.logger's file is complete only when it ends: give the frames ample time first.
    time.sleep(1.0)
    stop_can_logger(logger)
    assert read_log(out) == [frame for _, frame in INJECTED]
    sim.stop()
    assert sim.logged() == [text for text, _ in INJECTED]


def test_can_player_puts_a_log_on_the_bus_in_order(sim, tmp_path):
    lines = [f"({1700000000 + i * 0.002:.6f}) can0 {text}" for i, (text, _) in enumerate(INJECTED)]
    log = tmp_path / "in.log"
    log.write_text("\n".join(lines) + "\n")
    player = subprocess.run(
        [sys.executable, "-m", "can.player", "-i", "kova", "-c", sim.com, "-b", "500000", str(log)],
        capture_output=True, text=True, env=run_env(), timeout=60,
    )
    assert player.returncode == 0, player.stdout + player.stderr
    sim.stop()
    # python-can reads "R2" as a remote frame of length 2 and sends it so.
    assert sim.logged() == [text for text, _ in INJECTED]


def test_an_installed_package_serves_can_logger_from_any_folder(sim, tmp_path):
    env_dir = tmp_path / "venv"
    venv.EnvBuilder(system_site_packages=True, with_pip=False).create(env_dir)
    python = str(env_dir / "bin" / "python3")
    # A copy of the package's sources, as a fresh clone has them: the build leaves
    # nothing behind in the checkout.
    source = tmp_path / "source"
    shutil.copytree(PACKAGE, source, ignore=shutil.ignore_patterns("__pycache__", "*.egg-info", "build"))
    env = {k: v for k, v in run_env().items() if k != "PYTHONPATH"}
    install = subprocess.run(
        [python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--quiet", str(source)],
        capture_output=True, text=True, env=env, cwd=tmp_path, timeout=300,
    )
    assert install.returncode == 0, install.stdout + install.stderr

    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    check_logger_records(python, sim, elsewhere, env)
    where = subprocess.run([python, "-c", "import kova; print(kova.__file__)"], capture_output=True,
                           text=True, env=env, cwd=elsewhere, check=True).stdout
    assert where.startswith(str(env_dir)), where


def readme_install_lines():
    """The shell lines of the README's Python section, as a user copies them."""
    text = (PACKAGE.parent / "README.md").read_text()
    section = text.split("## Python and python-can", 1)[1]
    block = section.split("```sh\n", 1)[1].split("```", 1)[0]
    return [line for line in block.splitlines() if line.strip()]


def test_the_readmes_install_lines_work_as_written_in_a_fresh_environment(sim, tmp_path):
    # A checkout's root with the package, a home of its own, and the interpreter the
    # lines name, whatever python3 comes first on PATH.
    checkout = tmp_path / "checkout"
    shutil.copytree(PACKAGE, checkout / "python", ignore=shutil.ignore_patterns("__pycache__", "*.egg-info", "build"))
    home = tmp_path / "home"
    home.mkdir()
    other = tmp_path / "other-python"
    other.mkdir()
    (other / "python3").write_text("#!/bin/sh\necho 'not the interpreter the README names' >&2\nexit 1\n")
    (other / "python3").chmod(0o755)
    env = {k: v for k, v in run_env({"HOME": str(home)}).items() if k != "PYTHONPATH"}
    env["PATH"] = f"{other}{os.pathsep}{env['PATH']}"
    lines = readme_install_lines()
    assert any("/usr/bin/python3 -m venv --system-site-packages" in line for line in lines)
    for line in lines:
        run = subprocess.run(["bash", "-euc", line], capture_output=True, text=True, env=env,
                             cwd=checkout, timeout=300)
        assert run.returncode == 0, f"{line}\n{run.stdout}{run.stderr}"
    python = str(home / "kova-env/bin/python3")
    check_logger_records(python, sim, tmp_path, env)
    metadata = subprocess.run(
        [python, "-c", "import importlib.metadata as m, kova; d = m.metadata('kova');"
         "print(kova.__version__, d['Version'], d['License'], kova.__file__)"],
        capture_output=True, text=True, env=env, cwd=tmp_path, check=True,
    ).stdout.split()
    header = (PACKAGE.parent / "include/kova.h").read_text()
    version = header.split('#define KOVA_VERSION_STRING "', 1)[1].split('"', 1)[0]
    assert metadata[:3] == [version, version, "MIT"]
    assert metadata[3].startswith(str(home / "kova-env"))

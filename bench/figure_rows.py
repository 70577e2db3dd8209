"""What the Python benchmarks share: running their parts, each in a folder of its own,
and printing the rows they give in the table format of bench/table.py."""

from __future__ import annotations

import ctypes
import os
import tempfile
from pathlib import Path
from typing import Callable, List, Optional, Sequence, Tuple

Row = Tuple[str, str, str, Optional[bool]]  # figure, value, target, met (None: no target)
Part = Callable[[Path, Path], List[Row]]  # (build folder, its own folder) -> rows


def run_parts(build: Path, prefix: str, parts: Sequence[Tuple[str, Part]]) -> List[Row]:
    """The rows of every part, in order. Standard output goes to /dev/null meanwhile: the
    library's own lines ("Open Success!") would break up the table."""
    rows: List[Row] = []
    table_out = os.dup(1)
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    try:
        with tempfile.TemporaryDirectory(prefix=prefix) as tmp:
            for name, part in parts:
                folder = Path(tmp) / name
                folder.mkdir()
                rows += part(build, folder)
    finally:
        ctypes.CDLL(None).fflush(None)
        os.dup2(table_out, 1)
        os.close(table_out)
    return rows


def print_rows(rows: Sequence[Row]) -> None:
    width = max(len(r[0]) for r in rows)
    for figure, value, target, met in rows:
        mark = "" if met is None else ("yes" if met else "NO")
        print(f"{figure:<{width}}  {value:>12}  {target:>8}  {mark}")

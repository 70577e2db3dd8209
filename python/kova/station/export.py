"""Records out of the database as CSV (one row per record, nested fields flattened with a
dot: image.sha256, serial.number) or as JSON lines, exactly as stored."""

from __future__ import annotations

import csv
import json
from typing import IO, Any, Dict, Iterable, List

COLUMNS = ["start", "end", "station", "slot", "operator", "dut", "port", "node", "serial.number",
           "serial.address", "serial.format", "result", "exit", "phase", "blocks", "retries", "copies",
           "seconds", "rate", "image.path", "image.size", "image.sha256", "usb.vendor", "usb.product",
           "usb.serial", "device", "path", "kova"]


def write(records: Iterable[Dict[str, Any]], form: str, out: IO[str]) -> None:
    if form == "jsonl":
        for r in records:
            out.write(json.dumps(r, ensure_ascii=False) + "\n")
        return
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(COLUMNS)
    for r in records:
        writer.writerow(_row(r))


def _row(record: Dict[str, Any]) -> List[str]:
    row = []
    for column in COLUMNS:
        value: Any = record
        for key in column.split("."):
            value = value.get(key) if isinstance(value, dict) else None
        row.append("" if value is None else str(value))
    return row

"""A strict reader of Intel HEX text, with kova-flash's rules: data (00), end of file
(01), extended segment (02) and linear (04) address, start segment (03) and start
linear (05) address records; each record's size checked for its type, nothing after
the end-of-file record, and a file without one is cut short."""

from __future__ import annotations

from typing import List, Optional, Tuple

from ._records import hex_bytes, lines
from ._segments import ImageError, Segment, SegmentBuilder, at_line

# Record type: (bytes it holds, what it is called); data records hold any number.
_SIZES = {
    0x01: (0, "an end-of-file"),
    0x02: (2, "an extended segment address"),
    0x03: (4, "a start segment address"),
    0x04: (2, "an extended linear address"),
    0x05: (4, "a start linear address"),
}


def read(text: str) -> Tuple[List[Segment], Optional[int]]:
    """(segments, start address) of the text, latin-1 for the file's bytes one for one;
    ImageError names the line."""
    builder = SegmentBuilder()
    start: Optional[int] = None
    base = 0
    ended = False
    last = 0
    for number, line in lines(text):
        last = number
        if ended:
            raise ImageError(at_line(number, "text after the end-of-file record"))
        kind, offset, data = _record(line, number)
        value = int.from_bytes(data, "big")
        if kind == 0x00:
            builder.add(base + offset, data, number)
        elif kind == 0x01:
            ended = True
        elif kind == 0x02:
            base = value << 4
        elif kind == 0x03:
            start = ((value >> 16) << 4) + (value & 0xFFFF)
        elif kind == 0x04:
            base = value << 16
        else:
            start = value
    if not ended:
        raise ImageError(f"no end-of-file record after line {last}: the file is cut short")
    return builder.finish(), start


def _record(line: str, number: int) -> Tuple[int, int, bytes]:
    """(type, offset, data) of a record whose size suits its type."""
    if line[0] != ":":
        raise ImageError(at_line(number, "a record must start with ':'"))
    record = hex_bytes(line[1:], number)
    if len(record) < 5 or len(record) != record[0] + 5:
        raise ImageError(at_line(number, "record length does not match its byte count"))
    if sum(record) & 0xFF:
        raise ImageError(at_line(number, "bad checksum"))
    kind, data = record[3], record[4:-1]
    if kind not in _SIZES and kind != 0x00:
        raise ImageError(at_line(number, f"unknown record type {kind:02X}"))
    size, what = _SIZES.get(kind, (len(data), ""))
    if len(data) != size:
        raise ImageError(at_line(number, f"{what} record must hold {size} bytes"))
    return kind, int.from_bytes(record[1:3], "big"), data

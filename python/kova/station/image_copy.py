"""A board's own copy of the image with its serial number in it, for a kova-flash that
cannot write the number itself (one without --serial-at). The copy is an S-record file, so
that the image's segments and gaps stay as they are; the number is refused where it would
overwrite the image's own data."""

from __future__ import annotations

from pathlib import Path
from typing import List, Optional

from ..image import Image, read_image
from .._segments import Segment


def with_serial(image: Path, address: Optional[int], at: int, data: bytes, out: Path) -> Path:
    source = read_image(image, address)
    for s in source.segments:
        if s.address < at + len(data) and at < s.address + len(s.data):
            raise ValueError(f"the serial number at 0x{at:08X} would overwrite the image's data at "
                             f"0x{s.address:08X}..0x{s.address + len(s.data) - 1:08X}")
    segments = sorted(source.segments + [Segment(at, data)], key=lambda s: s.address)
    out.write_text(_srecord(Image(segments, source.start)), encoding="ascii")
    return out


def _srecord(image: Image) -> str:
    lines: List[str] = []
    for segment in image.segments:
        for offset in range(0, len(segment.data), 32):
            lines.append(_line("3", segment.address + offset, segment.data[offset:offset + 32]))
    lines.append(_line("7", image.start or 0, b""))
    return "\n".join(lines) + "\n"


def _line(kind: str, address: int, data: bytes) -> str:
    body = address.to_bytes(4, "big") + data
    count = len(body) + 1
    checksum = (~(count + sum(body))) & 0xFF
    return f"S{kind}{count:02X}{body.hex().upper()}{checksum:02X}"

"""Segments of an image and the builder that makes them out of records in file order:
sorted, contiguous records merged, overlaps refused naming both lines, and no more
separate pieces than kova-flash takes."""

from __future__ import annotations

from dataclasses import dataclass
from typing import List, Optional, Tuple

from ._errors import KovaError

# Far more separate pieces than any node's image has; each costs memory of its own.
MAX_SEGMENTS = 65536


class ImageError(KovaError, ValueError):
    """A file that is not a valid image; nothing was sent."""


class DataOverlap(ImageError):
    """Two pieces of data write the byte at address: a reader whose records have no
    lines names them in its own words."""

    def __init__(self, message: str, address: int) -> None:
        super().__init__(message)
        self.address = address


@dataclass
class Segment:
    address: int
    data: bytes


class SegmentBuilder:
    """Collects data records in file order and makes segments of them. A record that
    continues the one before is joined to it at once, as kova-flash joins it, so that an
    overlap is reported at the same address."""

    def __init__(self) -> None:
        self._pieces: List[Tuple[int, List[bytes]]] = []  # address, chunks
        self._ends: List[int] = []
        self._records: List[Tuple[int, int, int]] = []  # address, size, line

    def add(self, address: int, data: bytes, line: int) -> None:
        if not data:
            return
        if address + len(data) > 1 << 32:
            raise ImageError(at_line(line, f"data at {hex32(address)} runs beyond the 32-bit address space"))
        self._records.append((address, len(data), line))
        if self._pieces and self._ends[-1] == address:
            self._pieces[-1][1].append(bytes(data))
            self._ends[-1] += len(data)
            return
        self._pieces.append((address, [bytes(data)]))
        self._ends.append(address + len(data))

    def finish(self) -> List[Segment]:
        order = sorted(range(len(self._pieces)), key=lambda i: self._pieces[i][0])
        segments: List[Segment] = []
        end: Optional[int] = None
        for i in order:
            address, chunks = self._pieces[i]
            if end is not None and address < end:
                raise DataOverlap(self._overlap_at(address), address)
            if end == address:
                segments[-1].data += b"".join(chunks)
            else:
                segments.append(Segment(address, b"".join(chunks)))
            end = self._ends[i]
        self._pieces, self._ends = [], []
        if len(segments) > MAX_SEGMENTS:
            raise ImageError(f"the data lies in more than {MAX_SEGMENTS} separate pieces")
        return segments

    def _overlap_at(self, byte: int) -> str:
        """Names the first two records, in file order, that both write the byte."""
        first = 0
        for address, size, line in self._records:
            if address <= byte < address + size:
                if first:
                    return at_line(line, f"data at {hex32(address)} overlaps the data of line {first}")
                first = line
        return "overlapping data records"


def hex32(value: int) -> str:
    return f"0x{value:08X}"


def at_line(line: int, message: str) -> str:
    return f"line {line}: {message}" if line else message

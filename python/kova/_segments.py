"""Segments of an image and the builder that makes them out of records in file order:
sorted, contiguous records merged, overlaps refused naming both lines."""

from __future__ import annotations

from dataclasses import dataclass
from typing import List, Optional, Tuple

from ._errors import KovaError


class ImageError(KovaError, ValueError):
    """A file that is not a valid image; nothing was sent."""


@dataclass
class Segment:
    address: int
    data: bytes


class SegmentBuilder:
    """Collects data records in file order and makes segments of them."""

    def __init__(self) -> None:
        self._pieces: List[Tuple[int, int, bytes]] = []  # address, line, data

    def add(self, address: int, data: bytes, line: int) -> None:
        if not data:
            return
        if address + len(data) > 1 << 32:
            raise ImageError(at_line(line, f"data at 0x{address:08X} runs beyond the 32-bit address space"))
        self._pieces.append((address, line, bytes(data)))

    def finish(self) -> List[Segment]:
        pieces = sorted(self._pieces, key=lambda p: p[0])
        segments: List[Segment] = []
        previous: Optional[Tuple[int, int, bytes]] = None
        chunks: List[bytes] = []
        for piece in pieces:
            address, line, data = piece
            if previous is not None and address < previous[0] + len(previous[2]):
                later, earlier = (piece, previous) if line > previous[1] else (previous, piece)
                raise ImageError(at_line(later[1], f"data at 0x{later[0]:08X} overlaps the data of line {earlier[1]}"))
            if previous is not None and address == previous[0] + len(previous[2]):
                chunks.append(data)
            else:
                if chunks:
                    segments[-1].data = b"".join(chunks)
                segments.append(Segment(address, b""))
                chunks = [data]
            previous = piece
        if chunks:
            segments[-1].data = b"".join(chunks)
        return segments


def at_line(line: int, message: str) -> str:
    return f"line {line}: {message}" if line else message



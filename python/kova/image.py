"""Firmware images as kova.Link.flash sends them: segments of bytes at their addresses,
read from Intel HEX (through intelhex), Motorola S-record or raw binary files with the
same strict rules as kova-flash."""

from __future__ import annotations

import os
from dataclasses import dataclass, field
from pathlib import Path
from typing import Iterator, List, Optional, Tuple, Union

from . import srecord
from ._segments import ImageError, Segment, SegmentBuilder, at_line

ImagePath = Union[str, "os.PathLike[str]"]

_ENDINGS = {
    ".hex": "hex", ".ihx": "hex", ".ihex": "hex",
    ".srec": "srec", ".s19": "srec", ".s28": "srec", ".s37": "srec", ".mot": "srec",
    ".bin": "bin",
}
_MAX_FILE_SIZE = 256 << 20  # far above any node's flash; keeps a wrong file out of memory


@dataclass
class Image:
    """Segments sorted by address, never overlapping, with a gap between any two."""

    segments: List[Segment] = field(default_factory=list)
    start: Optional[int] = None  # execution start address, where the file gives one

    @property
    def size(self) -> int:
        return sum(len(s.data) for s in self.segments)

    def blocks(self, block: int) -> Iterator[Tuple[int, bytes]]:
        """(address, data) of each write: every segment from its own address in blocks of
        this many bytes, the last one of a segment shorter."""
        for s in self.segments:
            for offset in range(0, len(s.data), block):
                yield s.address + offset, s.data[offset:offset + block]


def from_bytes(data: bytes, address: int) -> Image:
    builder = SegmentBuilder()
    builder.add(address, data, 0)
    image = Image(builder.finish())
    if not image.segments:
        raise ImageError("the image holds no data")
    return image


def read_image(path: ImagePath, address: Optional[int] = None, format: Optional[str] = None) -> Image:
    """The image in a file: Intel HEX ("hex"), S-record ("srec") or raw binary ("bin",
    at address). The format comes from format, else the name's ending, else a raw binary
    when an address is given, else the content. ImageError names the file and the line."""
    path = Path(path)
    try:
        if path.stat().st_size > _MAX_FILE_SIZE:
            raise ImageError("the file is larger than 256 MiB, too large for an image")
        content = path.read_bytes()
    except OSError as e:
        raise ImageError(f"{path}: cannot read the file: {e.strerror}") from e
    try:
        return parse_image(content, _format(path, content, address, format), address)
    except ImageError as e:
        raise ImageError(f"{path}: {e}") from None


def _format(path: Path, content: bytes, address: Optional[int], format: Optional[str]) -> str:
    if format is not None:
        if format not in ("hex", "srec", "bin"):
            raise ImageError(f"unknown format {format!r}: give hex, srec or bin")
        return format
    by_name = _ENDINGS.get(path.suffix.lower())
    if by_name:
        return by_name
    if address is not None:
        return "bin"
    text = content.lstrip(b" \t\r\n")
    if text.startswith(b":"):
        return "hex"
    if text[:1] == b"S" and text[1:2].isdigit():
        return "srec"
    raise ImageError("not Intel HEX or S-record; for a raw binary give an address")


def parse_image(content: bytes, format: str, address: Optional[int] = None) -> Image:
    if format == "bin" and address is None:
        raise ImageError("a raw binary image needs an address")
    if format != "bin" and address is not None:
        raise ImageError("an address applies to raw binary images only")
    if format == "bin":
        return from_bytes(content, address)  # type: ignore[arg-type]
    if format == "srec":
        segments, start = srecord.read(_text(content))
        image = Image(segments, start)
    else:
        image = _read_intel_hex(_text(content))
    if not image.segments:
        raise ImageError("the image holds no data")
    return image


def _text(content: bytes) -> str:
    try:
        return content.decode("ascii")
    except UnicodeDecodeError as e:
        line = content[: e.start].count(b"\n") + 1
        raise ImageError(at_line(line, "not a text file of hex records")) from None


def _read_intel_hex(text: str) -> Image:
    try:
        import intelhex  # type: ignore[import]  # Debian's python3-intelhex; untyped
    except ImportError as e:
        raise ImageError("Intel HEX files need the intelhex package (python3-intelhex)") from e
    import io

    lines = [(n, line.rstrip(" \t\r")) for n, line in enumerate(text.split("\n"), 1)]
    records = [(n, line) for n, line in lines if line]
    # intelhex stops at the end-of-file record and takes a file without one: both
    # would let a cut or garbled file through.
    ends = [n for n, line in records if line.upper().startswith(":00000001")]
    if not ends:
        raise ImageError("the file has no end-of-file record (:00000001FF): it is cut short")
    if ends[0] != records[-1][0]:
        raise ImageError(at_line(records[-1][0], "text after the end-of-file record"))
    hexfile = intelhex.IntelHex()
    try:
        hexfile.loadhex(io.StringIO("\n".join(line for _, line in records)))
    except intelhex.HexRecordError as e:
        raise ImageError(at_line(_line_of(e, records), str(e) or type(e).__name__)) from None
    except intelhex.IntelHexError as e:
        raise ImageError(str(e) or type(e).__name__) from None
    builder = SegmentBuilder()
    for first, end in hexfile.segments():
        builder.add(first, hexfile.tobinstr(first, size=end - first), 0)
    start = hexfile.start_addr or {}
    image = Image(builder.finish(), start.get("EIP", None))
    if image.start is None and "CS" in start:
        image.start = (start["CS"] << 4) + start["IP"]
    return image


def _line_of(error: Exception, records: List[Tuple[int, str]]) -> int:
    index = getattr(error, "line", None)
    if isinstance(index, int) and 0 < index <= len(records):
        return records[index - 1][0]
    return 0

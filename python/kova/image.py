"""Firmware images as kova.Link.flash sends them: segments of bytes at their addresses,
read from Intel HEX, Motorola S-record, ELF or raw binary files with the same rules and
messages as kova-flash."""

from __future__ import annotations

import os
import stat
from dataclasses import dataclass, field
from typing import Callable, Iterator, List, NamedTuple, Optional, Tuple, Union

from . import elf, ihex, srecord
from ._records import BYTE_ORDER_MARK
from ._segments import ImageError, Segment, SegmentBuilder

ImagePath = Union[str, "os.PathLike[str]"]


_Read = Callable[[bytes], Tuple[List[Segment], Optional[int]]]


class _Format(NamedTuple):
    """A format read from its own content: the name format= takes, the file name endings
    (lower case), whether a file's head (its first two characters after a byte-order mark
    and blanks) or its bytes open as it does, and its reader. Raw binary ("bin", ".bin")
    is the one format that needs an address and is never found by content. kova-flash's
    table in tools/flash/image/image_format.cpp holds the same names and endings;
    tests/python/test_images.py holds the two to each other."""

    name: str
    endings: Tuple[str, ...]
    opens: Callable[[bytes, str], bool]
    read: _Read


def _as_text(reader: Callable[[str], Tuple[List[Segment], Optional[int]]]) -> _Read:
    return lambda content: reader(content.decode("latin-1"))


_FORMATS = (
    _Format("hex", (".hex", ".ihx", ".ihex"), lambda content, head: head.startswith(":"), _as_text(ihex.read)),
    _Format("srec", (".srec", ".s19", ".s28", ".s37", ".mot"),
            lambda content, head: head[:1] == "S" and head[1:2].isdigit(), _as_text(srecord.read)),
    _Format("elf", (".elf", ".axf"), lambda content, head: content.startswith(elf.MAGIC), elf.read),
)
_BY_NAME = {f.name: f for f in _FORMATS}
_BINARY = "bin"
_BINARY_ENDING = ".bin"
MAX_FILE_SIZE = 256 << 20  # far above any node's flash; keeps a wrong file out of memory
_CHUNK = 1 << 20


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
    """The image in a file: Intel HEX ("hex"), S-record ("srec"), ELF ("elf") or raw
    binary ("bin", at address). The format comes from format, else the name's ending, else a raw binary
    when an address is given, else the content. ImageError names the file and the line."""
    try:
        return parse_image(read_file(path), _format(path, format, address), address)
    except ImageError as e:
        raise ImageError(f"{os.fspath(path)}: {e}") from e


def read_file(path: ImagePath) -> bytes:
    """The bytes of a regular file of at most MAX_FILE_SIZE, counted as they are read: a
    device, a FIFO or a file that grows is never read without bound."""
    try:
        if stat.S_ISDIR(os.stat(path).st_mode):
            raise ImageError("is a directory; give an image file")
        # Non-blocking, so that a FIFO without a writer cannot hold the open.
        handle = os.open(path, os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_BINARY", 0))
    except OSError as e:
        raise ImageError(_cannot_read(e)) from e
    with os.fdopen(handle, "rb", buffering=0) as file:
        if not stat.S_ISREG(os.fstat(handle).st_mode):
            raise ImageError("is not a regular file (a pipe, device or socket); give an image file")
        chunks: List[bytes] = []
        total = 0
        try:
            while total <= MAX_FILE_SIZE:
                chunk = file.read(min(_CHUNK, MAX_FILE_SIZE + 1 - total))
                if not chunk:
                    return b"".join(chunks)
                chunks.append(chunk)
                total += len(chunk)
        except OSError as e:
            raise ImageError(_cannot_read(e)) from e
    raise ImageError("the file is larger than 256 MiB, too large for an image")


def _cannot_read(e: OSError) -> str:
    """kova-flash's words, with the system's reason where there is one."""
    return f"cannot read the file: {os.strerror(e.errno)}" if e.errno else "cannot read the file"


def _format(path: ImagePath, format: Optional[str], address: Optional[int]) -> Optional[str]:
    """The format as asked, else by the name's ending, else "bin" for an address; None
    leaves it to the content."""
    if format is not None:
        if format not in _BY_NAME and format != _BINARY:
            names = ", ".join(_BY_NAME)
            raise ImageError(f"unknown format {format!r}: give {names} or {_BINARY}")
        return format
    name = os.fspath(path).lower()
    for f in _FORMATS:
        if name.endswith(f.endings):
            return f.name
    return _BINARY if name.endswith(_BINARY_ENDING) or address is not None else None


def _by_content(content: bytes) -> Optional[str]:
    """By the ELF magic, else by the first character that is not blank, after a UTF-8
    byte-order mark."""
    text = content.decode("latin-1")
    if text.startswith(BYTE_ORDER_MARK):
        text = text[len(BYTE_ORDER_MARK):]
    head = text.lstrip(" \t\r\n")[:2]
    return next((f.name for f in _FORMATS if f.opens(content, head)), None)


def parse_image(content: bytes, format: Optional[str], address: Optional[int] = None) -> Image:
    """The image of a file's bytes; format None finds it by the content."""
    format = format or _by_content(content)
    if format is None:
        raise ImageError("not Intel HEX, S-record or ELF; for a raw binary give address=")
    if format == _BINARY and address is None:
        raise ImageError("a raw binary image needs address=")
    if format != _BINARY and address is not None:
        raise ImageError("address= applies to raw binary images only")
    if format == _BINARY:
        return from_bytes(content, address)  # type: ignore[arg-type]
    segments, start = _BY_NAME[format].read(content)
    if not segments:
        raise ImageError("the image holds no data")
    return Image(segments, start)

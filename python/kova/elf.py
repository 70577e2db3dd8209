"""ELF executables, as firmware toolchains link them, with kova-flash's rules: the bytes
of each loadable segment (PT_LOAD) go to its physical address (the load address, where
.data is kept in flash until start-up copies it), and nothing else in the file is read.
32- and 64-bit files of either byte order; every offset and size is checked against the
file, since the header comes from the file too."""

from __future__ import annotations

from dataclasses import dataclass
from typing import List, Literal, NamedTuple, Optional, Tuple

from ._segments import DataOverlap, ImageError, Segment, SegmentBuilder, hex32

MAGIC = b"\x7fELF"
_ADDRESS_SPACE = 1 << 32
_LOAD = 1  # PT_LOAD
# e_phnum's escape to a count kept elsewhere; no firmware has that many headers.
_MANY_HEADERS = 0xFFFF
_TYPES = {
    1: "an ELF object file (ET_REL), not a linked executable: give the file the linker wrote",
    3: "a shared object or position-independent ELF (ET_DYN), not an executable linked to its addresses",
    4: "an ELF core dump (ET_CORE), not an executable",
}


@dataclass(frozen=True)
class _Layout:
    """Where one class of ELF keeps what is read here."""

    header: int  # bytes of the file header
    entry: int
    phoff: int
    phentsize: int
    phnum: int
    ph_size: int  # bytes of one program header
    p_offset: int
    p_paddr: int
    p_filesz: int
    p_memsz: int
    word: int  # bytes of an address or offset


_ELF32 = _Layout(52, 24, 28, 42, 44, 32, 4, 12, 16, 20, 4)
_ELF64 = _Layout(64, 24, 32, 54, 56, 56, 8, 24, 32, 40, 8)


class _Header(NamedTuple):
    type: int
    offset: int
    paddr: int
    filesz: int
    memsz: int


class _File:
    def __init__(self, data: bytes) -> None:
        self.data = data
        if len(data) < 16:
            raise ImageError("the file ends inside its ELF header")
        elf_class, order, version = data[4], data[5], data[6]
        if elf_class not in (1, 2):
            raise ImageError(f"not a 32- or 64-bit ELF file (class {elf_class})")
        if order not in (1, 2):
            raise ImageError(f"ELF byte order {order} is neither little- nor big-endian")
        self.layout = _ELF32 if elf_class == 1 else _ELF64
        self.order: Literal["little", "big"] = "big" if order == 2 else "little"
        if len(data) < self.layout.header:
            raise ImageError("the file ends inside its ELF header")
        if version != 1:
            raise ImageError(f"ELF version {version} is not 1")
        kind = self.number(16, 2)
        if kind != 2:  # ET_EXEC
            raise ImageError(_TYPES.get(kind, f"ELF type {kind} is not an executable (ET_EXEC)"))

    def number(self, offset: int, count: int) -> int:
        """count bytes at offset, which the callers have checked lie in the file."""
        return int.from_bytes(self.data[offset:offset + count], self.order)

    def entry(self) -> int:
        return self.number(self.layout.entry, self.layout.word)

    def program_headers(self) -> List[_Header]:
        layout = self.layout
        offset = self.number(layout.phoff, layout.word)
        size = self.number(layout.phentsize, 2)
        count = self.number(layout.phnum, 2)
        if count == _MANY_HEADERS:
            raise ImageError("the file has 65535 or more program headers")
        if count > 0 and size < layout.ph_size:
            raise ImageError(f"program headers of {size} bytes are shorter than the {layout.ph_size} bytes "
                             "of their class")
        if offset > len(self.data) or count * size > len(self.data) - offset:
            raise ImageError(f"its {count} program headers at offset {offset} run past the end of the file "
                             f"({len(self.data)} bytes)")
        return [self._program_header(offset + i * size) for i in range(count)]

    def _program_header(self, at: int) -> _Header:
        layout = self.layout
        return _Header(self.number(at, 4), self.number(at + layout.p_offset, layout.word),
                       self.number(at + layout.p_paddr, layout.word), self.number(at + layout.p_filesz, layout.word),
                       self.number(at + layout.p_memsz, layout.word))


def _check_segment(h: _Header, index: int, file_size: int) -> None:
    """The header's bytes lie in the file and its addresses in the 32-bit space."""
    name = f"program header {index}"
    if h.filesz > h.memsz:
        raise ImageError(f"{name} holds {h.filesz} bytes in the file, more than its {h.memsz} in memory")
    if h.offset > file_size or h.filesz > file_size - h.offset:
        raise ImageError(f"{name}: its {h.filesz} bytes at offset {h.offset} run past the end of the file "
                         f"({file_size} bytes)")
    if h.paddr >= _ADDRESS_SPACE or h.filesz > _ADDRESS_SPACE - h.paddr:
        raise ImageError(f"{name}: its data at {hex32(h.paddr)} runs beyond the 32-bit address space")


def _overlap(headers: List[_Header], address: int) -> str:
    """Names the first two loaded headers that both hold the byte at address."""
    found = [i for i, h in enumerate(headers) if h.type == _LOAD and 0 <= address - h.paddr < h.filesz][:2]
    return f"program headers {found[0]} and {found[1]} both load the byte at {hex32(address)}"


def read(data: bytes) -> Tuple[List[Segment], Optional[int]]:
    """(segments, start address) of an ELF executable's bytes; the entry point is the
    start where it fits 32 bits. ImageError says what is not an executable or does not
    hold together."""
    if not data.startswith(MAGIC):
        raise ImageError("not an ELF file: it does not begin with 7F 'E' 'L' 'F'")
    file = _File(data)
    headers = file.program_headers()
    builder = SegmentBuilder()
    loaded = 0
    for i, h in enumerate(headers):
        if h.type != _LOAD or h.filesz == 0:
            continue
        _check_segment(h, i, len(data))
        # Headers that load the same bytes again and again would make an image far
        # larger than the file; a linker never writes such.
        loaded += h.filesz
        if loaded > len(data):
            raise ImageError("its segments load more bytes than the file holds")
        builder.add(h.paddr, data[h.offset:h.offset + h.filesz], 0)
    try:
        segments = builder.finish()
    except DataOverlap as overlap:
        raise ImageError(_overlap(headers, overlap.address)) from None
    if not segments:
        raise ImageError("no loadable segment (PT_LOAD) holds bytes in the file")
    entry = file.entry()
    return segments, entry if entry < _ADDRESS_SPACE else None

"""The image readers by tables of file text in and segments or the error out."""

from __future__ import annotations

import os
import re
import subprocess

import pytest

from conftest import FLASH, IMAGES, ROOT, image_cases
from kova import image as image_module
from kova.image import Image, ImageError, parse_image, read_image

# S-records: S1 data at 0x1000 (bytes 01 02 03) etc., with their real checksums.
S0 = "S00600004844521B"
S1_1000 = "S1061000010203E3"
S1_1003 = "S1061003040506D7"  # follows S1_1000 without a gap
S1_2000 = "S1052000AABB75"
S5_2 = "S5030002FA"
S9 = "S9030000FC"


def srec(*lines: str) -> bytes:
    return ("\n".join(lines) + "\n").encode()


@pytest.mark.parametrize(
    "lines, segments, start",
    [
        ((S0, S1_1000, S9), [(0x1000, "010203")], 0),
        # Contiguous records merge; a gap stays a gap; the count may close the file.
        ((S0, S1_1003, S1_1000, S1_2000, "S5030003F9"), [(0x1000, "010203040506"), (0x2000, "AABB")], None),
        ((S1_1000, S1_2000, S5_2, S9), [(0x1000, "010203"), (0x2000, "AABB")], 0),
        # S3 with a 32-bit address and S7 start address; CR LF and trailing blanks.
        (("S309080000001122334444\r", "S70508000000F2  "), [(0x08000000, "11223344")], 0x08000000),
    ],
)
def test_s_records_that_are_read(lines, segments, start):
    image = parse_image(srec(*lines), "srec")
    assert [(s.address, s.data.hex().upper()) for s in image.segments] == segments
    assert image.start == start


@pytest.mark.parametrize(
    "lines, error",
    [
        ((S0, "S1061000010203E4", S9), "line 2: bad checksum"),
        ((S0, "S1071000010203E3", S9), "line 2: record length does not match"),
        ((S0, "S106100001020G03", S9), "line 2: '0G' is not a hex byte"),
        ((S0, "S106100001020E3", S9), "line 2: odd number of hex digits"),
        ((S0, "S4061000010203E3", S9), "line 2: a record must start with S0-S3 or S5-S9"),
        ((" " + S1_1000, S9), "line 1: a record must start"),
        ((S1_1000, "S5030002FA", S9), "line 2: record count 2 but 1 data records before it"),
        ((S1_1000, S9, S1_2000), "line 3: text after the closing S7/S8/S9 record"),
        ((S0, S1_1000), "ends at line 2 without a count or start address record"),
        ((S1_1000, "S1051001AABB84", S9), "overlaps the data of line 1"),
        (("S307FFFFFFFF1122C9", "S70500000000FA"), "beyond the 32-bit address space"),
        ((S0, S9), "the image holds no data"),
    ],
)
def test_s_records_that_are_refused_as_kova_flash_refuses_them(tmp_path, lines, error):
    with pytest.raises(ImageError, match=error):
        parse_image(srec(*lines), "srec")
    path = tmp_path / "app.srec"
    path.write_bytes(srec(*lines))
    # The image is read before the port is opened: exit code 3, nothing sent.
    flasher = subprocess.run([FLASH, "flash", str(path), "--port", "1999", "--node", "1"],
                             capture_output=True, text=True)
    assert flasher.returncode == 3
    assert re.search(error, flasher.stderr), flasher.stderr


HEX_DATA = ":0400000001020304F2"
HEX_EOF = ":00000001FF"


@pytest.mark.parametrize(
    "text, error",
    [
        (":0400000001020304F3\n" + HEX_EOF, "checksum"),
        (HEX_DATA + "\n", "no end-of-file record"),
        (HEX_DATA + "\n" + HEX_EOF + "\n" + HEX_DATA, "line 3: text after the end-of-file record"),
        (HEX_EOF, "the image holds no data"),
    ],
)
def test_intel_hex_that_is_refused(text, error):
    with pytest.raises(ImageError, match=error):
        parse_image(text.encode(), "hex")


def test_intel_hex_with_a_linear_address_and_a_start():
    text = "\n".join([":020000040800F2", HEX_DATA, ":0400000508000000EF", HEX_EOF])
    image = parse_image(text.encode(), "hex")
    assert [(s.address, s.data) for s in image.segments] == [(0x08000000, b"\x01\x02\x03\x04")]
    assert image.start == 0x08000000


@pytest.mark.parametrize(
    "name, content, address, fmt, expected",
    [
        ("app.hex", HEX_DATA + "\n" + HEX_EOF, None, None, [(0, "01020304")]),
        ("app.S19", srec(S1_1000, S9).decode(), None, None, [(0x1000, "010203")]),
        ("app.img", srec(S1_1000, S9).decode(), None, None, [(0x1000, "010203")]),  # by content
        ("app.txt", ":garbage", 0x100, None, [(0x100, ":garbage".encode().hex().upper())]),
        ("app.bin", "\x00\x01", 0x08000000, None, [(0x08000000, "0001")]),
        ("app.hex", "\x00\x01", 0x10, "bin", [(0x10, "0001")]),
    ],
)
def test_the_format_comes_from_the_option_the_name_the_address_or_the_content(
    tmp_path, name, content, address, fmt, expected
):
    path = tmp_path / name
    path.write_bytes(content.encode("latin-1"))
    image = read_image(path, address, fmt)
    assert [(s.address, s.data.hex().upper()) for s in image.segments] == expected


@pytest.mark.parametrize(
    "name, content, address, error",
    [
        ("app.bin", "\x00", None, "a raw binary image needs address="),
        ("app.hex", HEX_DATA + "\n" + HEX_EOF, 0x100, "applies to raw binary images only"),
        ("app.img", "\x00\x01", None, "not Intel HEX, S-record or ELF; for a raw binary give address="),
        ("app.bin", "", 0, "the image holds no data"),
        ("app.bin", "\x00" * 16, 0xFFFFFFF8, "beyond the 32-bit address space"),
        ("missing.hex", None, None, "cannot read the file: No such file or directory"),
    ],
)
def test_files_that_are_refused_name_themselves(tmp_path, name, content, address, error):
    path = tmp_path / name
    if content is not None:
        path.write_bytes(content.encode("latin-1"))
    with pytest.raises(ImageError, match=error) as caught:
        read_image(path, address)
    assert name in str(caught.value)


def test_blocks_cover_each_segment_from_its_own_address():
    image = parse_image(srec(S1_1000, S1_1003, S1_2000, S9), "srec")
    assert isinstance(image, Image) and image.size == 8
    assert list(image.blocks(4)) == [
        (0x1000, b"\x01\x02\x03\x04"),
        (0x1004, b"\x05\x06"),
        (0x2000, b"\xaa\xbb"),
    ]


def outcome_of(image: Image) -> str:
    text = "ok" + "".join(f" 0x{s.address:08X}:{s.data.hex().upper()}" for s in image.segments)
    return text + (f" start 0x{image.start:08X}" if image.start is not None else "")


@pytest.mark.parametrize("case", image_cases(), ids=lambda c: c.name)
def test_every_file_of_the_shared_table_reads_as_kova_flash_reads_it(case):
    try:
        got = outcome_of(read_image(case.path, case.address, case.format))
    except ImageError as e:
        assert str(e).startswith(f"{case.path}: ")
        got = "error " + str(e)[len(f"{case.path}: "):]
    assert got == case.outcome


def _ihex(kind: int, offset: int, data: bytes) -> str:
    record = bytes([len(data), offset >> 8, offset & 0xFF, kind]) + data
    return ":" + (record + bytes([-sum(record) & 0xFF])).hex().upper() + "\n"


def _pieces(count: int) -> str:
    """count one-byte records, each apart from the next."""
    lines = []
    for i in range(count):
        if i % 0x8000 == 0:
            lines.append(_ihex(4, 0, (i // 0x8000).to_bytes(2, "big")))
        lines.append(_ihex(0, i % 0x8000 * 2, b"\x01"))
    return "".join(lines) + _ihex(1, 0, b"")


def _sparse(path, size: int) -> None:
    with open(path, "wb") as file:
        file.truncate(size)


# Files too large to keep in the shared table, made here: the Python reader and kova-flash
# must say the same of each.
@pytest.mark.parametrize(
    "name, make, message",
    [
        ("pieces.hex", lambda p: p.write_text(_pieces(65537)), "the data lies in more than 65536 separate pieces"),
        ("big.bin", lambda p: _sparse(p, (256 << 20) + 1), "the file is larger than 256 MiB, too large for an image"),
    ],
)
def test_the_limits_of_large_files_are_kova_flashs(tmp_path, name, make, message):
    path = tmp_path / name
    make(path)
    with pytest.raises(ImageError) as caught:
        read_image(path, 0 if name.endswith(".bin") else None)
    assert str(caught.value) == f"{path}: {message}"
    flasher = subprocess.run([FLASH, "flash", str(path), "--port", "1999", "--node", "1"]
                             + (["--address", "0"] if name.endswith(".bin") else []),
                             capture_output=True, text=True)
    assert flasher.returncode == 3 and f"{path}: {message}" in flasher.stderr, flasher.stderr


def test_exactly_the_most_pieces_are_read(tmp_path):
    path = tmp_path / "pieces.hex"
    path.write_text(_pieces(65536))
    assert len(read_image(path).segments) == 65536


def test_a_fifo_is_refused_without_waiting_for_a_writer(tmp_path):
    os.mkfifo(tmp_path / "pipe")
    for reader in (lambda: read_image(tmp_path / "pipe", 0),
                   lambda: subprocess.run([FLASH, "flash", str(tmp_path / "pipe"), "--address", "0", "--port", "1999",
                                           "--node", "1"], capture_output=True, text=True, timeout=30)):
        try:
            result = reader()
        except ImageError as e:
            result = e
        text = str(result) if isinstance(result, ImageError) else result.stderr
        assert "pipe: is not a regular file (a pipe, device or socket); give an image file" in text


ELF_FIRMWARE = IMAGES / "two-loads.elf"  # 32-bit little-endian, program headers at 52
PH = [52, 84]  # each program header: type +0, offset +4, paddr +12, filesz +16, memsz +20


def _patched(changes) -> bytes:
    data = bytearray(ELF_FIRMWARE.read_bytes())
    for at, size, value in changes:
        data[at:at + size] = value.to_bytes(size, "little")
    return bytes(data)


def _elf64_entry(entry: int) -> bytes:
    data = bytearray((IMAGES / "elf64.elf").read_bytes())
    data[24:32] = entry.to_bytes(8, "little")
    return bytes(data)


def _plan_of(image: Image) -> str:
    """The segments as kova-flash --dry-run shows them."""
    pieces = ", ".join(f"0x{s.address:08X} {len(s.data)} bytes" for s in image.segments)
    count = len(image.segments)
    return f"{image.size} bytes in {count} segment{'s' if count > 1 else ''} ({pieces})"


# The firmware with its headers changed as a faulty linker or a damaged file would have
# them: the Python reader and kova-flash must refuse or read each alike.
DAMAGED_ELF = [
    ("class 3", _patched([(4, 1, 3)])),
    ("byte order 0", _patched([(5, 1, 0)])),
    ("version 2", _patched([(6, 1, 2)])),
    ("ET_DYN", _patched([(16, 2, 3)])),
    ("ET_CORE", _patched([(16, 2, 4)])),
    ("type 0xFE00", _patched([(16, 2, 0xFE00)])),
    ("headers of 16 bytes", _patched([(42, 2, 16)])),
    ("65535 headers", _patched([(44, 2, 0xFFFF)])),
    ("no headers", _patched([(44, 2, 0)])),
    ("headers far past the end", _patched([(28, 4, 0xFFFFFFF0)])),
    ("larger in the file than in memory", _patched([(PH[1] + 20, 4, 3)])),
    ("data past the end", _patched([(PH[1] + 4, 4, 594)])),
    ("data offset far past the end", _patched([(PH[0] + 4, 4, 0xFFFFFFFF)])),
    ("beyond the 32-bit space", _patched([(PH[1] + 12, 4, 0xFFFFFFFE)])),
    ("the last byte of the 32-bit space", _patched([(PH[1] + 12, 4, 0xFFFFFFFC)])),
    ("overlapping headers", _patched([(PH[1] + 12, 4, 0x08000028)])),
    ("headers end to end", _patched([(PH[1] + 12, 4, 0x0800002C)])),
    ("the same bytes loaded twice", _patched([(PH[1] + 12, 4, 0x10000000)] + [
        (h + field, 4, value) for h in PH for field, value in ((4, 0), (16, 250), (20, 250))])),
    ("the file loaded twice and more", _patched([(PH[1] + 12, 4, 0x10000000)] + [
        (h + field, 4, value) for h in PH for field, value in ((4, 0), (16, 596), (20, 596))])),
    ("one header not loaded", _patched([(PH[0], 4, 6)])),
    ("none loaded", _patched([(PH[0], 4, 6), (PH[1] + 16, 4, 0)])),
    ("64-bit entry beyond 32 bits", _elf64_entry(1 << 32)),
    ("cut inside the file header", ELF_FIRMWARE.read_bytes()[:40]),
    ("the magic alone", b"\x7fELF"),
]


@pytest.mark.parametrize("name, content", DAMAGED_ELF, ids=[case[0] for case in DAMAGED_ELF])
def test_damaged_elf_files_are_read_or_refused_as_kova_flash_does(tmp_path, name, content):
    path = tmp_path / "app.img"  # by content: the magic says ELF
    path.write_bytes(content)
    flasher = subprocess.run([FLASH, "flash", str(path), "--dry-run", "--port", "1999", "--node", "1"],
                             capture_output=True, text=True)
    try:
        image = read_image(path)
    except ImageError as e:
        assert flasher.returncode == 3, flasher.stderr
        assert f"kova-flash: {e}; nothing was sent" in flasher.stderr, (str(e), flasher.stderr)
        return
    assert f"{path}: {_plan_of(image)}," in flasher.stdout, (_plan_of(image), flasher.stdout)


def test_the_formats_are_kova_flashs():
    """Each format's name and endings as kova-flash's table has them, raw binary included."""
    source = (ROOT / "tools/flash/image/image_format.cpp").read_text()
    rows = re.findall(r'\{ImageFormat::k\w+,\s*"(\w+)",\s*"[^"]*",\s*"([^"]*)"', source)
    ours = {f.name: f.endings for f in image_module._FORMATS}
    ours[image_module._BINARY] = (image_module._BINARY_ENDING,)
    assert rows and {name: tuple(endings.split()) for name, endings in rows} == ours

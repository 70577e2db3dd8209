"""What the two text formats share, with kova-flash's rules: lines split at LF, a CR
before it and trailing blanks dropped, a UTF-8 byte-order mark skipped at the very
start only, no line longer than any record, and hex byte pairs."""

from __future__ import annotations

from typing import Iterator, Tuple

from ._segments import ImageError, at_line

BYTE_ORDER_MARK = "\xef\xbb\xbf"  # as latin-1 text: the file's bytes one for one
MAX_LINE = 1024  # longer than any record of either format, with room for blanks
_BLANKS = "\r \t"
_HEX = "0123456789abcdefABCDEF"


def lines(text: str) -> Iterator[Tuple[int, str]]:
    """(number from 1, text) of each line that holds more than blanks."""
    if text.startswith(BYTE_ORDER_MARK):
        text = text[len(BYTE_ORDER_MARK):]
    pieces = text.split("\n")
    if pieces[-1] == "":
        pieces.pop()  # the end of the last line, not a line of its own
    for number, raw in enumerate(pieces, 1):
        if raw[MAX_LINE:].strip(_BLANKS):
            raise ImageError(at_line(number, "the line is longer than any record"))
        line = raw[:MAX_LINE].rstrip(_BLANKS)
        if line:
            yield number, line


def hex_bytes(digits: str, line: int) -> bytes:
    if len(digits) % 2:
        raise ImageError(at_line(line, "odd number of hex digits"))
    for i in range(0, len(digits), 2):
        pair = digits[i:i + 2]
        if pair[0] not in _HEX or pair[1] not in _HEX:
            raise ImageError(at_line(line, f"{shown(pair)} is not a hex byte"))
    return bytes.fromhex(digits)


def shown(text: str) -> str:
    """The text quoted, with control and non-ASCII bytes as \\xNN."""
    return "'" + "".join(c if " " <= c < "\x7f" else f"\\x{ord(c):02X}" for c in text) + "'"

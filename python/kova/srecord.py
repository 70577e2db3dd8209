"""A strict reader of Motorola S-record text, with kova-flash's rules: S0 header, S1/S2/S3
data, S5/S6 counts checked against the data records before them, S7/S8/S9 start
address; the last record is a count or a start address; a record that is not hex, a
byte count that does not match, a bad checksum, an unknown type and text after the
closing record each fail naming the line."""

from __future__ import annotations

from typing import List, Optional, Tuple

from ._records import hex_bytes, lines
from ._segments import ImageError, Segment, SegmentBuilder

# Address bytes of each record type; 0 where the type is not one.
_ADDRESS_BYTES = (2, 2, 3, 4, 0, 2, 3, 4, 3, 2)


def read(text: str) -> Tuple[List[Segment], Optional[int]]:
    """(segments, start address) of the text, latin-1 for the file's bytes one for one;
    ImageError names the line."""
    builder = SegmentBuilder()
    start: Optional[int] = None
    data_records = 0
    last_type = 0
    last_line = 0
    ended = False
    for number, line in lines(text):
        if ended:
            raise ImageError(f"line {number}: text after the closing S7/S8/S9 record")
        last_line = number
        kind, record = _record(line, number)
        width = _ADDRESS_BYTES[kind]
        address = int.from_bytes(record[1:1 + width], "big")
        data = record[1 + width:-1]
        if 1 <= kind <= 3:
            builder.add(address, data, number)
            data_records += 1
        elif kind in (5, 6):
            if data:
                raise ImageError(f"line {number}: a count record holds no data")
            if address != data_records & (0xFFFF if kind == 5 else 0xFFFFFF):
                raise ImageError(f"line {number}: record count {address} but {data_records} data records before it")
        elif kind >= 7:
            if data:
                raise ImageError(f"line {number}: a start address record holds no data")
            start = address
            ended = True
        last_type = kind
    # Some writers end with the count record, some with the start address; a file that
    # ends with data was cut short.
    if last_type < 5:
        raise ImageError(
            f"the file ends at line {last_line} without a count or start address record: it is cut short"
        )
    return builder.finish(), start


def _record(line: str, number: int) -> Tuple[int, bytes]:
    if len(line) < 2 or line[0] != "S" or not "0" <= line[1] <= "9" or _ADDRESS_BYTES[int(line[1])] == 0:
        raise ImageError(f"line {number}: a record must start with S0-S3 or S5-S9")
    kind = int(line[1])
    record = hex_bytes(line[2:], number)
    if not record or len(record) != record[0] + 1 or record[0] < _ADDRESS_BYTES[kind] + 1:
        raise ImageError(f"line {number}: record length does not match its byte count")
    if sum(record) & 0xFF != 0xFF:
        raise ImageError(f"line {number}: bad checksum")
    return kind, record

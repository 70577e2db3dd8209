"""Bus frames and their 16-byte records."""

from __future__ import annotations

import struct
from dataclasses import dataclass
from typing import Optional

from ._library import CANMessage

STANDARD_MASK = 0x7FF
EXTENDED_MASK = 0x1FFFFFFF
_RECORD = struct.Struct("<I8sBBBB")  # ID, Data, DataLen, Kind, Format, Request


@dataclass(frozen=True)
class Frame:
    """A classic CAN frame. A remote frame carries no data; its length is ``dlc``."""

    id: int
    data: bytes = b""
    extended: bool = False
    remote: bool = False
    dlc: Optional[int] = None  # None: len(data), so that equal frames compare equal

    def __post_init__(self) -> None:
        object.__setattr__(self, "data", bytes(self.data))
        if self.dlc is None:
            object.__setattr__(self, "dlc", len(self.data))


def to_record(frame: Frame) -> CANMessage:
    """The record of a frame; ValueError for what a classic CAN frame cannot carry."""
    mask = EXTENDED_MASK if frame.extended else STANDARD_MASK
    if not 0 <= frame.id <= mask:
        kind = "an extended" if frame.extended else "a standard"
        raise ValueError(f"0x{frame.id:X} is not {kind} identifier (up to 0x{mask:X})")
    if len(frame.data) > 8 or not 0 <= (frame.dlc or 0) <= 8:
        raise ValueError("a classic CAN frame carries 0 to 8 bytes")
    if frame.remote and frame.data:
        raise ValueError("a remote frame carries no data")
    if not frame.remote and frame.dlc is not None and frame.dlc != len(frame.data):
        raise ValueError("the length of a data frame is that of its data")
    record = CANMessage()
    record.ID = frame.id
    record.Data[: len(frame.data)] = list(frame.data)
    record.DataLen = frame.dlc or 0
    record.Kind = 0
    record.Format = 1 if frame.extended else 0
    record.Request = 1 if frame.remote else 0
    return record


def from_record(raw: bytes) -> Frame:
    """The frame in 16 received bytes. The adapter marks extended identifiers with Format 1;
    any other value is a standard one, as the adapter reads it."""
    ident, data, length, _kind, form, request = _RECORD.unpack(raw)
    extended = form == 1
    length = min(length, 8)
    remote = request == 1
    return Frame(
        id=ident & (EXTENDED_MASK if extended else STANDARD_MASK),
        data=b"" if remote else data[:length],
        extended=extended,
        remote=remote,
        dlc=length,
    )

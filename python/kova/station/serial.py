"""The bytes a serial number is written as: u32le, u32be or ascii:WIDTH (decimal digits,
zero-padded to WIDTH)."""

from __future__ import annotations

from dataclasses import dataclass


@dataclass(frozen=True)
class SerialFormat:
    kind: str  # "u32le", "u32be" or "ascii"
    width: int  # bytes written

    @property
    def name(self) -> str:
        return f"ascii:{self.width}" if self.kind == "ascii" else self.kind

    def encode(self, number: int) -> bytes:
        if number < 0:
            raise ValueError(f"serial number {number} is negative")
        if self.kind == "ascii":
            text = str(number)
            if len(text) > self.width:
                raise ValueError(f"serial number {number} has more than {self.width} digits")
            return text.zfill(self.width).encode("ascii")
        if number >= 1 << 32:
            raise ValueError(f"serial number {number} does not fit in 32 bits")
        return number.to_bytes(4, "little" if self.kind == "u32le" else "big")

    def decode(self, data: bytes) -> int:
        if self.kind == "ascii":
            return int(data.decode("ascii"))
        return int.from_bytes(data, "little" if self.kind == "u32le" else "big")


def parse_format(text: str) -> SerialFormat:
    if text in ("u32le", "u32be"):
        return SerialFormat(text, 4)
    if text.startswith("ascii:"):
        width = text[len("ascii:"):]
        if width.isdigit() and 1 <= int(width) <= 64:
            return SerialFormat("ascii", int(width))
    raise ValueError(f"{text!r} is not u32le, u32be or ascii:WIDTH (WIDTH 1 to 64)")

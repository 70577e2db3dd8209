"""The station file (TOML): the station's name, its slots, the image, the nodes and the
bootloader's settings, and the serial-number scheme. Everything is checked before a board
is touched, each fault named with its key."""

from __future__ import annotations

import re
import tomllib
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Dict, List, Optional

from .serial import SerialFormat, parse_format

_PORT = re.compile(r"^(COM[1-9][0-9]*|usb:.+|path:.+)$")
_NAME = re.compile(r"^[A-Za-z0-9_.-]{1,40}$")


class StationError(ValueError):
    """A station file that cannot be used; nothing was flashed."""


@dataclass
class Slot:
    name: str
    port: str


@dataclass
class SerialScheme:
    series: str
    first: int
    format: SerialFormat
    address: int
    over_data: bool = False  # the number may replace bytes the image carries there


@dataclass
class Station:
    path: Path
    name: str
    slots: List[Slot]
    image: Path
    nodes: List[int]
    address: Optional[int] = None  # load address of a raw binary image
    codes: Optional[str] = None
    retries: Optional[int] = None
    baud: Optional[int] = None
    serial: Optional[SerialScheme] = None

    @property
    def default_db(self) -> Path:
        """The SQLite file beside the station file."""
        return self.path.with_suffix(".db")


def load(path: Path) -> Station:
    try:
        data = tomllib.loads(path.read_text(encoding="utf-8"))
    except OSError as e:
        raise StationError(f"{path}: cannot read the station file: {e.strerror}") from e
    except (tomllib.TOMLDecodeError, UnicodeDecodeError) as e:
        raise StationError(f"{path}: not a TOML file: {e}") from e
    try:
        return _station(path.resolve(), data)
    except StationError as e:
        raise StationError(f"{path}: {e}") from None


def _station(path: Path, data: Dict[str, Any]) -> Station:
    known = {"station", "image", "address", "nodes", "codes", "retries", "baud", "slots", "serial"}
    _only(data, known, "the file")
    name = _text(data, "station")
    if not _NAME.match(name):
        raise StationError(f"station: {name!r} is not a name of letters, digits, '.', '_' or '-'")
    image = path.parent / _text(data, "image")
    nodes = data.get("nodes")
    if not isinstance(nodes, list) or not nodes or not all(_is_int(n) and 0 <= n <= 0xFFFF for n in nodes):
        raise StationError("nodes: a list of node addresses, 0 to 0xFFFF, is required")
    retries = data.get("retries")
    if retries is not None and not (_is_int(retries) and 0 <= retries <= 100):
        raise StationError("retries: a number from 0 to 100")
    codes = data.get("codes")
    if codes is not None and not isinstance(codes, str):
        raise StationError("codes: the eight codes as a string, such as \"01,02,03,04,05,06,0E,0F\"")
    baud = data.get("baud")
    if baud is not None and not (_is_int(baud) and baud > 0):
        raise StationError("baud: the serial line's speed, such as 921600")
    address = data.get("address")
    if address is not None and not (_is_int(address) and 0 <= address < 1 << 32):
        raise StationError("address: a 32-bit load address")
    return Station(path, name, _slots(data.get("slots")), image, list(nodes), address, codes, retries, baud,
                   _serial(data.get("serial"), name))


def _slots(value: Any) -> List[Slot]:
    if not isinstance(value, list) or not value:
        raise StationError("slots: at least one [[slots]] table with name and port is required")
    slots: List[Slot] = []
    for number, table in enumerate(value, 1):
        if not isinstance(table, dict):
            raise StationError(f"slots[{number}]: a table with name and port")
        _only(table, {"name", "port"}, f"slots[{number}]")
        name, port = _text(table, "name"), _text(table, "port")
        if not _NAME.match(name):
            raise StationError(f"slots[{number}]: name {name!r} is not a name of letters, digits, '.', '_' or '-'")
        if not _PORT.match(port):
            raise StationError(f"slots[{number}]: port {port!r} is not COMn, usb:SERIAL or path:NAME")
        slots.append(Slot(name, port))
    for key in ("name", "port"):
        seen = [getattr(s, key) for s in slots]
        twice = sorted({v for v in seen if seen.count(v) > 1})
        if twice:
            raise StationError(f"slots: the {key} {twice[0]!r} is given to more than one slot")
    return slots


def _serial(value: Any, station: str) -> Optional[SerialScheme]:
    if value is None:
        return None
    if not isinstance(value, dict):
        raise StationError("serial: a table with first, format and address")
    _only(value, {"series", "first", "format", "address", "over_data"}, "serial")
    first: Any = value.get("first")
    address: Any = value.get("address")
    if not (_is_int(first) and first >= 0):
        raise StationError("serial.first: the first serial number, 0 or more")
    if not (_is_int(address) and 0 <= address < 1 << 32):
        raise StationError("serial.address: the 32-bit address the number is written at")
    try:
        form = parse_format(_text(value, "format", "serial."))
        form.encode(first)
    except ValueError as e:
        raise StationError(f"serial.format: {e}") from None
    series = value.get("series", station)
    if not isinstance(series, str) or not _NAME.match(series):
        raise StationError("serial.series: the name of the number series the stations of a line share")
    over_data = value.get("over_data", False)
    if not isinstance(over_data, bool):
        raise StationError("serial.over_data: true or false")
    return SerialScheme(series, first, form, address, over_data)


def _only(table: Dict[str, Any], known: set[str], where: str) -> None:
    unknown = sorted(set(table) - known)
    if unknown:
        raise StationError(f"{where}: unknown key {unknown[0]!r}")


def _text(table: Dict[str, Any], key: str, prefix: str = "") -> str:
    value = table.get(key)
    if not isinstance(value, str) or not value:
        raise StationError(f"{prefix}{key}: a text is required")
    return value


def _is_int(value: Any) -> bool:
    return isinstance(value, int) and not isinstance(value, bool)

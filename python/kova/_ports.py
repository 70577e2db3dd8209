"""Channels as the user names them, turned into the port number that the library opens."""

from __future__ import annotations

import os
import re
import sys
from typing import Union

Channel = Union[int, str, "os.PathLike[str]"]

# The fixed rule that numbers the serial devices on Linux: (device prefix, first port,
# how many).
LINUX_RULE = (
    ("/dev/ttyS", 1, 32),
    ("/dev/ttyUSB", 33, 32),
    ("/dev/ttyACM", 65, 32),
    ("/dev/ttyAMA", 97, 32),
    ("/dev/ttymxc", 129, 32),
    ("/dev/pts/", 1000, 1000),
)

_COM = re.compile(r"(?i)com(\d+)")


def port_number(channel: Channel) -> int:
    """The n of COMn for a number, "COMn", "n", or on Linux a device path (symbolic
    links such as /dev/serial/by-id/... resolved first). ValueError for anything else."""
    if isinstance(channel, bool):
        raise ValueError(f"not a port: {channel!r}")
    if isinstance(channel, int):
        return _checked(channel, channel)
    text = os.fspath(channel).strip()
    match = _COM.fullmatch(text)
    if match:
        return _checked(int(match.group(1)), channel)
    if text.isdigit():
        return _checked(int(text), channel)
    if sys.platform != "win32" and text.startswith("/"):
        return _device_port(text)
    raise ValueError(f"not a port: {channel!r}; give a number, COMn or a device path")


def _checked(number: int, channel: object) -> int:
    if not 1 <= number <= 0x7FFFFFFF:
        raise ValueError(f"not a port: {channel!r}; port numbers start at 1")
    return number


def _device_port(path: str) -> int:
    device = os.path.realpath(path)
    for prefix, first, count in LINUX_RULE:
        rest = device[len(prefix):]
        if device.startswith(prefix) and rest.isdigit() and rest == str(int(rest)):
            if int(rest) < count:
                return first + int(rest)
    shown = path if device == path else f"{path} ({device})"
    raise ValueError(
        f"{shown} has no port number: the library opens "
        + ", ".join(f"{prefix}0-{count - 1}" for prefix, _, count in LINUX_RULE)
    )

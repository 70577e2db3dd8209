"""kova.Link: the adapter and the nodes' bootloader in Python terms."""

from __future__ import annotations

import ctypes
import errno
import math
import os
import sys
from pathlib import Path
from dataclasses import dataclass
from typing import Callable, Optional, Sequence, Tuple, TypeVar, Union

from . import _library
from ._errors import KovaError, KovaFailed, check
from ._ports import LINUX_RULE, Channel, port_number
from ._fit import ImageDoesNotFit, misfit
from ._segments import ImageError, SegmentBuilder
from .frame import Frame, to_record
from .image import Image, ImagePath, from_bytes, read_image

DEFAULT_CODES = (0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x0E, 0x0F)
_MAX_WAIT_MS = 0xFFFFFFFE  # 0xFFFFFFFF would wait without limit
_CONFIG_BYTES = 8
_WRITE_TIMEOUT = 0.2  # a record takes well under 2 ms on the line
# kova-flash's limits: its largest block, its most retries, its most fresh starts
# after verdicts the library could not be certain of.
_MAX_BLOCK = 1 << 20
_MAX_RETRIES = 100
_MAX_RESTARTS = 5
_T = TypeVar("_T")

Progress = Callable[[int, int], None]
ImageSource = Union[bytes, bytearray, memoryview, Image, ImagePath]


def milliseconds(seconds: float) -> int:
    """Seconds as the library's milliseconds, rounded up so that a short wait never
    becomes none; never the library's "no limit"."""
    if seconds is None or not seconds >= 0:
        raise ValueError(f"a time-out is a number of seconds, 0 or more: {seconds!r}")
    return min(math.ceil(seconds * 1000), _MAX_WAIT_MS)


def device_of(port: int) -> Optional[str]:
    """The device that the library opens for a port number, where the platform has one."""
    if sys.platform == "win32":
        return None
    for prefix, first, count in LINUX_RULE:
        if first <= port < first + count:
            return f"{prefix}{port - first}"
    return None


def open_port(library: ctypes.CDLL, port: int, baud: int) -> None:
    """KOVA_OpenDevice, with the system's reason for a failure where it left one."""
    if not 0 < baud <= 0xFFFFFFFF:
        raise ValueError(f"not a line speed: {baud!r}")
    _library.clear_system_error()
    if library.KOVA_OpenDevice(port, baud):
        return
    code = _library.system_error()
    device = device_of(port)
    where = f"COM{port}" + (f" ({device})" if device else "")
    if device is None and sys.platform != "win32":
        reason = "the port number is outside the rule of the Linux devices"
    elif code == 0:
        reason = "the library gave no reason"
    elif code in (errno.EAGAIN, errno.EBUSY) and sys.platform != "win32":  # the lock
        reason = "the port is in use by another program"
    else:
        # The library returns no reason of its own: this is the system's last error on
        # this thread after the call, which a later step of the failed open may have set.
        if sys.platform == "win32":
            text = ctypes.FormatError(code)
        else:
            text = os.strerror(code)
        reason = f"{text} (the system's last error, a best guess)"
    raise KovaFailed(f"cannot open {where}: {reason}")


class Link:
    """The one link to the adapter, opened at once and closed by close() or at the end of a
    with block. Time-outs are seconds. The library holds one link per process: a second
    Link, or a kova.can.KovaBus, raises KovaFailed while this one is open."""

    def __init__(self, channel: Channel, baud: int = 115200) -> None:
        self.port = port_number(channel)
        self.baud = baud
        self._library: Optional[ctypes.CDLL] = _library.process.claim(
            f"Link(COM{self.port})", self.close
        )
        try:
            with _library.process.calls:
                open_port(self._library, self.port, baud)
        except BaseException:
            self._library = None
            _library.process.release()
            raise

    def __enter__(self) -> "Link":
        return self

    def __exit__(self, *_exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_library", None) is not None:
            self.close()

    def close(self) -> None:
        """Closes the port; a second close does nothing."""
        if self._library is None:
            return
        try:
            with _library.process.calls:
                self._library.KOVA_CloseDevice()
        finally:
            self._library = None
            _library.process.release()

    @property
    def closed(self) -> bool:
        return self._library is None

    def _call(self, name: str, *arguments: object) -> int:
        library = self._library
        if library is None:
            raise KovaFailed("the link is closed")
        with _library.process.calls:
            return int(getattr(library, name)(*arguments))

    # The bootloader.

    def init(self, bitrate: int, codes: Sequence[int] = DEFAULT_CODES) -> None:
        """Sets the adapter's CAN bit rate and installs the bootloader's eight codes:
        Erase, WriteInfo, WriteData, Check, SetBaudRate, Execute, ReplyOk, ReplyFail."""
        table = bytes(codes)
        if len(table) != 8:
            raise ValueError("the command table has eight codes")
        buffer = (ctypes.c_uint8 * 8).from_buffer_copy(table)
        check(self._call("KOVA_Init", _u32(bitrate, "bit rate"), buffer), f"init at {bitrate} bit/s")

    def node_check(self, node: int, timeout: float = 1.0) -> Tuple[int, int]:
        """The two words of the node's Check reply."""
        word1, word2 = ctypes.c_uint32(), ctypes.c_uint32()
        result = self._call(
            "KOVA_NodeCheck", _node(node), ctypes.byref(word1), ctypes.byref(word2), milliseconds(timeout)
        )
        check(result, f"node {node}: check")
        return word1.value, word2.value

    def erase(self, node: int, argument: int = 0, timeout: float = 10.0) -> None:
        check(
            self._call("KOVA_Erase", _node(node), _u32(argument, "argument"), milliseconds(timeout)),
            f"node {node}: erase",
        )

    def write_block(self, node: int, address: int, data: bytes, timeout: float = 1.0) -> None:
        """One block; the library sends its CRC."""
        data = bytes(data)
        result = self._call(
            "KOVA_Write", _node(node), _u32(address, "address"), data, len(data), milliseconds(timeout)
        )
        check(result, f"node {node}: block of {len(data)} bytes at 0x{address:08X}")

    def execute(self, node: int, argument: int = 0) -> None:
        """Starts the node's application; the node does not answer."""
        check(self._call("KOVA_Excute", _node(node), _u32(argument, "argument")), f"node {node}: execute")

    def set_bitrate(self, node: int, bitrate: int, timeout: float = 1.0) -> None:
        """Switches the node and then the adapter to a new CAN bit rate."""
        result = self._call(
            "KOVA_SetNewBaudRate", _node(node), _u32(bitrate, "bit rate"), milliseconds(timeout)
        )
        check(result, f"node {node}: switch to {bitrate} bit/s")

    # Frames and the adapter's configuration.

    def send(self, frame: Frame, timeout: float = _WRITE_TIMEOUT) -> None:
        record = to_record(frame)
        check(self._call("SendCANMessage", ctypes.byref(record), milliseconds(timeout)), "send")

    def config_get(self, id: int, timeout: float = 1.0) -> bytes:
        """The adapter's value for a configuration identifier, least significant byte first."""
        buffer = (ctypes.c_uint8 * _CONFIG_BYTES)()
        length = ctypes.c_uint32(_CONFIG_BYTES)
        result = self._call(
            "GetConfigValue", _u32(id, "identifier"), buffer, ctypes.byref(length), milliseconds(timeout)
        )
        check(result, f"configuration 0x{id:X}: read")
        return bytes(buffer[: min(length.value, _CONFIG_BYTES)])

    def config_set(self, id: int, value: Union[bytes, int], timeout: float = 1.0) -> None:
        """Writes a value: bytes as they are, or a number least significant byte first in
        the value's length, which is first read from the adapter."""
        if isinstance(value, int):
            width = len(self.config_get(id, timeout))
            if value < 0 or value >= 1 << (8 * width):
                raise ValueError(f"{value} does not fit the {width} bytes of 0x{id:X}")
            value = value.to_bytes(width, "little")
        data = bytes(value)
        length = ctypes.c_uint32(len(data))
        buffer = (ctypes.c_uint8 * max(len(data), 1)).from_buffer_copy(data.ljust(1, b"\0"))
        result = self._call(
            "SetConfigValue", _u32(id, "identifier"), buffer, ctypes.byref(length), milliseconds(timeout)
        )
        check(result, f"configuration 0x{id:X}: write")

    # The whole update.

    def flash(
        self,
        node: int,
        image: ImageSource,
        block: int = 1024,
        progress: Optional[Progress] = None,
        *,
        address: Optional[int] = None,
        format: Optional[str] = None,
        erase_argument: int = 0,
        execute: bool = True,
        execute_argument: int = 0,
        retries: int = 2,
        timeout: float = 1.0,
        erase_timeout: float = 10.0,
        flash_base: Optional[int] = None,
        size_check: bool = True,
    ) -> Image:
        """Checks the node and that the image fits its flash, erases it, writes the image
        block by block and starts it, as kova-flash does; call init first. image is bytes
        with an address, an Image, or a file: Intel HEX, S-record, ELF executable, or raw
        binary with an address. Every argument and the whole file are checked before anything is sent,
        the fit before the erase. A failed call is tried again up to retries times; when
        the library cannot be certain of a verdict, the node is erased and written again.
        progress(done, total) follows each block. Returns the image written; it returns
        only when every block was written and acknowledged."""
        plan = _Plan(node, block, retries, timeout, erase_timeout, erase_argument, execute_argument)
        if address is not None:
            _u32(address, "address")
        if flash_base is not None:
            _u32(flash_base, "flash base")
            if not size_check:
                raise ValueError("flash_base and size_check=False exclude each other")
        loaded = _image_of(image, address, format)
        word2 = self._retried(plan, lambda: self.node_check(node, timeout))[1]
        why = misfit(loaded, word2, flash_base) if size_check else None
        if why:
            raise ImageDoesNotFit(
                f"the image does not fit node {node}: {why}; nothing was erased (give size_check=False "
                "if the second word of its check is not its flash size)"
            )
        for restart in range(_MAX_RESTARTS + 1):
            try:
                self._update(plan, loaded, progress, execute)
                return loaded
            except KovaFailed:
                if restart == _MAX_RESTARTS or not self._adapter_answers(timeout):
                    raise
        raise AssertionError("unreachable")

    def _update(self, plan: "_Plan", image: Image, progress: Optional[Progress], execute: bool) -> None:
        """Erase, every block, execute: the steps that start again from the erase."""
        node = plan.node
        self._retried(plan, lambda: self.erase(node, plan.erase_argument, plan.erase_timeout))
        done = 0
        for at, data in image.blocks(plan.block):
            self._retried(plan, lambda: self.write_block(node, at, data, plan.timeout))
            done += len(data)
            if progress is not None:
                progress(done, image.size)
        if execute:
            self.execute(node, plan.execute_argument)

    def _retried(self, plan: "_Plan", call: Callable[[], _T]) -> _T:
        """The call, tried up to 1 + retries times while the node is silent or refuses;
        KovaFailed (the port, or a verdict the library cannot be certain of) is not
        mended by the same call again."""
        for attempt in range(plan.retries + 1):
            try:
                return call()
            except KovaFailed:
                raise
            except KovaError:
                if attempt == plan.retries:
                    raise
        raise AssertionError("unreachable")

    def _adapter_answers(self, timeout: float) -> bool:
        try:
            self.config_get(_library.CFG_BITRATE, timeout)
            return True
        except KovaError:
            return False


@dataclass(frozen=True)
class _Plan:
    """The arguments of one update, each checked before anything is sent."""

    node: int
    block: int
    retries: int
    timeout: float
    erase_timeout: float
    erase_argument: int
    execute_argument: int

    def __post_init__(self) -> None:
        _node(self.node)
        if not isinstance(self.block, int) or not 0 < self.block <= _MAX_BLOCK:
            raise ValueError(f"a block has 1 to {_MAX_BLOCK} bytes: {self.block!r}")
        if not isinstance(self.retries, int) or not 0 <= self.retries <= _MAX_RETRIES:
            raise ValueError(f"retries is 0 to {_MAX_RETRIES}: {self.retries!r}")
        milliseconds(self.timeout)
        milliseconds(self.erase_timeout)
        _u32(self.erase_argument, "erase argument")
        _u32(self.execute_argument, "execute argument")


def _image_of(image: ImageSource, address: Optional[int], format: Optional[str]) -> Image:
    if isinstance(image, Image):
        # Built by the caller: held to the rules of a read one before the node is erased.
        builder = SegmentBuilder()
        for segment in image.segments:
            if segment.address < 0:
                raise ImageError(f"a segment starts at {segment.address}, below address 0")
            builder.add(segment.address, bytes(segment.data), 0)
        if not builder.finish():
            raise ImageError("the image holds no data")
        return image
    if isinstance(image, (bytes, bytearray, memoryview)):
        if address is None:
            raise ValueError("an image given as bytes needs its address")
        return from_bytes(bytes(image), address)
    return read_image(Path(image), address, format)


def _node(node: int) -> int:
    if not 0 <= node <= 0xFFFF:
        raise ValueError(f"a node address has 16 bits: {node!r}")
    return node


def _u32(value: int, what: str) -> int:
    if not 0 <= value <= 0xFFFFFFFF:
        raise ValueError(f"the {what} has 32 bits: {value!r}")
    return value

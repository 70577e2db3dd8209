"""The python-can interface "kova": can.Bus(interface="kova", channel="COM3", bitrate=500000).

Received frames come from the library's callback, which copies each one into a queue
on the library's reader thread; recv() takes them in arrival order. The library's
one-frame mailbox, which keeps only the latest frame, is never read."""

from __future__ import annotations

import ctypes
import queue
import time
from typing import Any, Callable, List, Optional, Tuple

from can.bus import BusABC
from can.exceptions import CanInitializationError, CanOperationError
from can.message import Message
from can.typechecking import AutoDetectedConfig, CanFilters

from . import _library
from ._errors import KovaError
from ._ports import Channel, port_number
from .frame import Frame, from_record, to_record
from .link import milliseconds, open_port

_DEFAULT_SEND_TIMEOUT = 5.0  # for timeout=None: a write that takes longer will not end
_CONFIG_TIMEOUT_MS = 1000
_STOP = None  # put into the queue by shutdown() to wake a waiting recv


class KovaBus(BusABC):
    """A kova adapter on a serial port as a python-can bus.

    channel: a port number, "COMn", or on Linux a device path. bitrate: the CAN bit rate
    to set in the adapter (None keeps the adapter's own). baud: the serial line speed.
    The library holds one link per process: a second KovaBus, or a kova.Link, raises
    CanInitializationError while this one is open; frames are not shared with a Link."""

    def __init__(
        self,
        channel: Channel,
        can_filters: Optional[CanFilters] = None,
        bitrate: Optional[int] = None,
        baud: int = 115200,
        **kwargs: Any,
    ) -> None:
        try:
            self._port = port_number(channel)
        except ValueError as e:
            raise CanInitializationError(str(e)) from None
        self.channel = f"COM{self._port}"
        self.channel_info = f"kova adapter on {self.channel}"
        self._queue: "queue.SimpleQueue[Optional[Tuple[float, bytes]]]" = queue.SimpleQueue()
        self._library: Optional[ctypes.CDLL] = None
        try:
            library = _library.process.claim(f"KovaBus({self.channel})", self.shutdown)
        except KovaError as e:
            raise CanInitializationError(str(e)) from None
        try:
            _library.process.set_sink(_into(self._queue))
            with _library.process.calls:
                open_port(library, self._port, baud)
                if bitrate is not None:
                    _set_bitrate(library, bitrate)
        except BaseException as e:
            with _library.process.calls:
                library.KOVA_CloseDevice()
            _library.process.release()
            if isinstance(e, (KovaError, ValueError)):
                raise CanInitializationError(str(e)) from None
            raise
        self._library = library
        super().__init__(channel, can_filters=can_filters, **kwargs)

    def __del__(self) -> None:
        # A bus dropped without shutdown() must not keep the process's one link.
        if getattr(self, "_library", None) is not None:
            self.shutdown()

    def send(self, msg: Message, timeout: Optional[float] = None) -> None:
        if msg.is_fd:
            raise CanOperationError("the kova adapter sends classic CAN frames only, not CAN FD")
        if msg.is_error_frame:
            raise CanOperationError("the kova adapter cannot send error frames")
        try:
            record = to_record(
                Frame(
                    id=msg.arbitration_id,
                    data=b"" if msg.is_remote_frame else bytes(msg.data),
                    extended=msg.is_extended_id,
                    remote=msg.is_remote_frame,
                    dlc=msg.dlc,
                )
            )
        except ValueError as e:
            raise CanOperationError(str(e)) from None
        wait = milliseconds(_DEFAULT_SEND_TIMEOUT if timeout is None else timeout)
        with _library.process.calls:
            # Checked under the lock: shutdown() closes the port under it.
            if self._library is None:
                raise CanOperationError("the bus is shut down")
            result = self._library.SendCANMessage(ctypes.byref(record), wait)
        if result != 0:
            raise CanOperationError(f"the frame did not go out on {self.channel}: the port is "
                                    "closed or the adapter does not take its bytes")

    def _recv_internal(self, timeout: Optional[float]) -> Tuple[Optional[Message], bool]:
        try:
            if timeout is None:
                item = self._queue.get()
            elif timeout <= 0:
                item = self._queue.get_nowait()
            else:
                item = self._queue.get(timeout=timeout)
        except queue.Empty:
            return None, False
        if item is _STOP:
            self._queue.put(_STOP)  # every other waiter wakes too
            raise CanOperationError("the bus is shut down")
        stamp, raw = item
        frame = from_record(raw)
        message = Message(
            timestamp=stamp,
            arbitration_id=frame.id,
            is_extended_id=frame.extended,
            is_remote_frame=frame.remote,
            dlc=frame.dlc,
            data=None if frame.remote else frame.data,
            channel=self.channel,
            is_rx=True,
        )
        return message, False

    def shutdown(self) -> None:
        """Closes the port; the library may then open another link. A second call does
        nothing."""
        super().shutdown()
        with _library.process.calls:
            library, self._library = self._library, None
            if library is None:
                return
            library.KOVA_CloseDevice()  # the reader thread has ended when it returns
        _library.process.release()
        self._queue.put(_STOP)

    @staticmethod
    def _detect_available_configs() -> List[AutoDetectedConfig]:
        try:
            library = _library.process.library()
        except KovaError:
            return []
        area = ctypes.create_string_buffer(_library.PORT_SLOT_SIZE * _library.MAX_PORT_SLOTS)
        count = library.KOVA_ScanDevice(area)
        configs: List[AutoDetectedConfig] = []
        for i in range(max(count, 0)):
            slot = area.raw[i * _library.PORT_SLOT_SIZE : (i + 1) * _library.PORT_SLOT_SIZE]
            name = slot.split(b"\0", 1)[0].decode("ascii", "replace")
            configs.append({"interface": "kova", "channel": name})
        return configs


def _into(frames: "queue.SimpleQueue[Optional[Tuple[float, bytes]]]") -> Callable[[bytes], None]:
    """The sink of received frames: it holds the queue, not the bus, so that a bus dropped
    without shutdown() is freed (and closed) at once."""

    def take(raw: bytes) -> None:
        # On the library's reader thread; the time is that of the frame's arrival here.
        frames.put((time.time(), raw))

    return take


def _set_bitrate(library: ctypes.CDLL, bitrate: int) -> None:
    if not 0 < bitrate <= 0xFFFFFFFF:
        raise ValueError(f"not a CAN bit rate: {bitrate!r}")
    value = (ctypes.c_uint8 * 4).from_buffer_copy(bitrate.to_bytes(4, "little"))
    length = ctypes.c_uint32(4)
    if library.SetConfigValue(_library.CFG_BITRATE, value, ctypes.byref(length), _CONFIG_TIMEOUT_MS):
        raise KovaError(f"the adapter did not take the bit rate {bitrate} bit/s")

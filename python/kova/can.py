"""The python-can interface "kova": can.Bus(interface="kova", channel="COM3", bitrate=500000).

Received frames come from the library's callback, which copies each one into a queue
on the library's reader thread; recv() takes them in arrival order. The library's
one-frame mailbox, which keeps only the latest frame, is never read. The adapter does
not echo what it sends: with receive_own_messages the bus itself queues each frame
that went out, with the time it went."""

from __future__ import annotations

import ctypes
import logging
import time
from typing import Any, Callable, List, Optional, Tuple

from can.bus import BusABC, BusState
from can.exceptions import CanInitializationError, CanInterfaceNotImplementedError, CanOperationError
from can.message import Message
from can.typechecking import AutoDetectedConfig, CanFilters

from . import _library
from ._errors import KovaError
from ._frame_queue import Closed, FrameQueue
from ._ports import Channel, port_number
from .frame import Frame, from_record, to_record
from .link import milliseconds, open_port

_DEFAULT_SEND_TIMEOUT = 5.0  # for timeout=None: a write that takes longer will not end
_CONFIG_TIMEOUT_MS = 1000
# kova-flash's range of CAN bit rates.
MIN_BITRATE = 1000
MAX_BITRATE = 1000000
_log = logging.getLogger("can.kova")


class KovaBus(BusABC):
    """A kova adapter on a serial port as a python-can bus.

    channel: a port number, "COMn", or on Linux a device path. bitrate: the CAN bit rate
    to set in the adapter, 1000 to 1000000 (None keeps the adapter's own). baud: the
    serial line speed. receive_own_messages: recv() also gives each frame sent, with
    is_rx False. receive_queue_size: at most this many unread frames (None: no bound);
    beyond it the oldest is dropped, and frames_dropped counts them.
    The library holds one link per process: a second KovaBus, or a kova.Link, raises
    CanInitializationError while this one is open; frames are not shared with a Link."""

    def __init__(
        self,
        channel: Optional[Channel] = None,
        can_filters: Optional[CanFilters] = None,
        bitrate: Optional[int] = None,
        baud: int = 115200,
        receive_own_messages: bool = False,
        receive_queue_size: Optional[int] = None,
        **kwargs: Any,
    ) -> None:
        self._library: Optional[ctypes.CDLL] = None
        try:
            if channel is None:
                raise ValueError("the kova interface needs a channel: a port number, COMn or a device path")
            self._port = port_number(channel)
            if bitrate is not None and not MIN_BITRATE <= bitrate <= MAX_BITRATE:
                raise ValueError(f"the CAN bit rate is {MIN_BITRATE} to {MAX_BITRATE} bit/s: {bitrate!r}")
            self._queue = FrameQueue(receive_queue_size)
        except ValueError as e:
            raise CanInitializationError(str(e)) from e
        self.channel = f"COM{self._port}"
        self.channel_info = f"kova adapter on {self.channel}"
        self.receive_own_messages = bool(receive_own_messages)
        try:
            library = _library.process.claim(f"KovaBus({self.channel})", self.shutdown)
        except KovaError as e:
            raise CanInitializationError(str(e)) from e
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
                raise CanInitializationError(str(e)) from e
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
            raise CanOperationError(str(e)) from e
        wait = milliseconds(_DEFAULT_SEND_TIMEOUT if timeout is None else timeout)
        with _library.process.calls:
            # Checked under the lock: shutdown() closes the port under it.
            if self._library is None:
                raise CanOperationError("the bus is shut down")
            result = self._library.SendCANMessage(ctypes.byref(record), wait)
            sent = time.time()
        if result != 0:
            raise CanOperationError(f"the frame did not go out on {self.channel}: the port is "
                                    "closed or the adapter does not take its bytes")
        if self.receive_own_messages:
            _put(self._queue, (sent, bytes(record), False))

    @property
    def frames_dropped(self) -> int:
        """Frames dropped unread because the receive queue was full."""
        return self._queue.dropped

    def _recv_internal(self, timeout: Optional[float]) -> Tuple[Optional[Message], bool]:
        try:
            item = self._queue.get(timeout)
        except Closed as e:
            raise CanOperationError("the bus is shut down") from e
        if item is None:
            return None, False
        stamp, raw, received = item
        frame = from_record(raw)
        message = Message(
            timestamp=stamp,
            arbitration_id=frame.id,
            is_extended_id=frame.extended,
            is_remote_frame=frame.remote,
            dlc=frame.dlc,
            data=None if frame.remote else frame.data,
            channel=self.channel,
            is_rx=received,
        )
        return message, False

    def fileno(self) -> int:
        raise CanInterfaceNotImplementedError(
            "the kova interface has no file descriptor to wait on: frames come from the "
            "library's reader thread; use recv() or a Notifier"
        )

    @property
    def state(self) -> BusState:
        return BusState.ACTIVE

    @state.setter
    def state(self, new_state: BusState) -> None:
        raise CanInterfaceNotImplementedError(
            f"the kova adapter has no bus states to choose: it is always active, not {new_state.name}"
        )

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
        self._queue.close()
        if self._queue.dropped:
            _log.warning("%s: %d received frames were dropped unread", self.channel, self._queue.dropped)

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


def _into(frames: FrameQueue) -> Callable[[bytes], None]:
    """The sink of received frames: it holds the queue, not the bus, so that a bus dropped
    without shutdown() is freed (and closed) at once."""

    def take(raw: bytes) -> None:
        # On the library's reader thread; the time is that of the frame's arrival here.
        _put(frames, (time.time(), raw, True))

    return take


def _put(frames: FrameQueue, item: Tuple[float, bytes, bool]) -> None:
    if frames.put(item) and frames.dropped == 1:
        _log.warning("the receive queue is full: the oldest unread frames are dropped (frames_dropped)")


def _set_bitrate(library: ctypes.CDLL, bitrate: int) -> None:
    value = (ctypes.c_uint8 * 4).from_buffer_copy(bitrate.to_bytes(4, "little"))
    length = ctypes.c_uint32(4)
    if library.SetConfigValue(_library.CFG_BITRATE, value, ctypes.byref(length), _CONFIG_TIMEOUT_MS):
        raise KovaError(f"the adapter did not take the bit rate {bitrate} bit/s")

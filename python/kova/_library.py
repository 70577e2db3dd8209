"""The kova library through ctypes: finding and loading it, its fourteen functions with
their prototypes, and the two things that are the process's, not a link's: the one
link the library holds, and the received-frame callback."""

from __future__ import annotations

import atexit
import ctypes
import os
import sys
import threading
import weakref
from pathlib import Path
from typing import Callable, List, Optional, Tuple

from ._errors import KovaError, KovaFailed

WINDOWS = sys.platform == "win32"
LIBRARY_NAME = "kova.dll" if WINDOWS else "libkova.so"
# What the system loader is asked for: the SONAME, which the runtime package alone holds
# (the unversioned name comes only with the development files).
SYSTEM_LIBRARY_NAME = "kova.dll" if WINDOWS else "libkova.so.0"
# The checkout's build output, relative to the repository's root.
BUILD_OUTPUT = Path("build/windows/bin/kova.dll") if WINDOWS else Path("build/linux/lib/libkova.so")

KOVA_OK = 0
KIND_CONFIG = 0xFF
CFG_BITRATE = 0x1FFFED0
PORT_SLOT_SIZE = 36
MAX_PORT_SLOTS = 32767  # the most slots KOVA_ScanDevice writes


class CANMessage(ctypes.Structure):
    """The 16-byte record that crosses the library's interface."""

    _pack_ = 1
    _fields_ = [
        ("ID", ctypes.c_uint32),
        ("Data", ctypes.c_uint8 * 8),
        ("DataLen", ctypes.c_uint8),
        ("Kind", ctypes.c_uint8),
        ("Format", ctypes.c_uint8),
        ("Request", ctypes.c_uint8),
    ]


assert ctypes.sizeof(CANMessage) == 16

# The exports are cdecl on Windows too.
RxCallback = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32)

_u8, _u16, _u32, _i32 = ctypes.c_uint8, ctypes.c_uint16, ctypes.c_uint32, ctypes.c_int32
_p = ctypes.c_void_p
_pu32 = ctypes.POINTER(ctypes.c_uint32)
_pmsg = ctypes.POINTER(CANMessage)
_PROTOTYPES = {
    "KOVA_ScanDevice": (_i32, [_p]),
    "KOVA_OpenDevice": (_u8, [_i32, _u32]),
    "KOVA_CloseDevice": (_u8, []),
    "KOVA_Init": (_i32, [_u32, ctypes.POINTER(_u8)]),
    "KOVA_NodeCheck": (_i32, [_u16, _pu32, _pu32, _u32]),
    "KOVA_Erase": (_i32, [_u16, _u32, _u32]),
    "KOVA_Write": (_i32, [_u16, _u32, ctypes.c_char_p, _u32, _u32]),
    "KOVA_Excute": (_i32, [_u16, _u32]),
    "KOVA_SetNewBaudRate": (_i32, [_u16, _u32, _u32]),
    "SendCANMessage": (_i32, [_pmsg, _u32]),
    "RecvCANMessage": (_i32, [_pmsg, _u32]),
    "SetRxPackageCallBack": (_i32, [RxCallback, _p]),
    "SetConfigValue": (_i32, [_u32, _p, _pu32, _u32]),
    "GetConfigValue": (_i32, [_u32, _p, _pu32, _u32]),
}


def _candidates() -> List[Tuple[str, Optional[Path]]]:
    """Where to look, in order: (what the place is, the path or None for the loader)."""
    places: List[Tuple[str, Optional[Path]]] = []
    here = Path(__file__).resolve().parent
    places.append(("beside the package", here / LIBRARY_NAME))
    places.append(("the checkout's build output", here.parent.parent / BUILD_OUTPUT))
    places.append(("the system loader", None))
    return places


_dll_folders: List[object] = []


def _load_one(path: Optional[Path]) -> ctypes.CDLL:
    """Loads one candidate; raises OSError saying why not."""
    if path is None:
        return ctypes.CDLL(SYSTEM_LIBRARY_NAME, use_errno=not WINDOWS, use_last_error=WINDOWS)
    if not path.is_file():
        raise OSError("not there")
    if sys.platform == "win32":
        # The DLL's own folder must be searched for anything it needs beside it; the
        # folder stays on the search path as long as its handle lives.
        _dll_folders.append(os.add_dll_directory(str(path.parent)))
    return ctypes.CDLL(str(path), use_errno=not WINDOWS, use_last_error=WINDOWS)


def load() -> ctypes.CDLL:
    """The library from KOVA_LIBRARY, beside the package, the checkout's build output or
    the system loader, in this order; KovaError names every place looked at."""
    explicit = os.environ.get("KOVA_LIBRARY")
    if explicit:
        # A path given on purpose is not quietly replaced by another copy.
        try:
            return _prototyped(_load_one(Path(explicit)))
        except OSError as e:
            raise KovaError(f"cannot load the kova library from KOVA_LIBRARY={explicit}: {e}") from e
    looked = ["KOVA_LIBRARY (not set)"]
    for what, path in _candidates():
        try:
            return _prototyped(_load_one(path))
        except OSError as e:
            looked.append(f"{what}, {path if path else SYSTEM_LIBRARY_NAME} ({e})")
    raise KovaError(
        f"cannot find the kova library {LIBRARY_NAME}; looked at: " + "; ".join(looked)
        + ". Set KOVA_LIBRARY to its path."
    )


def _prototyped(library: ctypes.CDLL) -> ctypes.CDLL:
    for name, (result, arguments) in _PROTOTYPES.items():
        try:
            function = getattr(library, name)
        except AttributeError as e:
            raise OSError(f"{name} is missing: not the kova library") from e
        function.restype = result
        function.argtypes = arguments
    return library


def system_error() -> int:
    """The system's error code left by the last call on this thread, 0 if none."""
    if sys.platform == "win32":
        return int(ctypes.get_last_error())
    return int(ctypes.get_errno())


def clear_system_error() -> None:
    if sys.platform == "win32":
        ctypes.set_last_error(0)
    else:
        ctypes.set_errno(0)


class _Process:
    """What the library holds once per process: the library, the link's owner and the
    frame callback. The callback object is installed once and never freed, so the
    library can never call a released one; it hands each frame to the owner's sink."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._library: Optional[ctypes.CDLL] = None
        self._owner: Optional[str] = None
        self._sink: Optional[Callable[[bytes], None]] = None
        self._close: Optional["weakref.WeakMethod[Callable[[], None]]"] = None
        self._callback = RxCallback(self._on_frame)
        # Calls into the library must not overlap (they share one transmit buffer); a
        # bus is sent to from several threads (python-can's periodic tasks, for one).
        self.calls = threading.Lock()

    def library(self) -> ctypes.CDLL:
        with self._lock:
            if self._library is None:
                self._library = load()
                self._library.SetRxPackageCallBack(self._callback, None)
            return self._library

    def claim(self, owner: str, close: Callable[[], None]) -> ctypes.CDLL:
        """The library for owner alone; KovaFailed while another owner holds the link.
        close is called at the interpreter's exit if the owner has not released it, so
        that the library's reader thread ends before Python does."""
        library = self.library()
        with self._lock:
            if self._owner is not None:
                raise KovaFailed(
                    f"the kova library holds one link per process, and {self._owner} has it; "
                    "close that first"
                )
            self._owner = owner
            self._close = weakref.WeakMethod(close)
        return library

    def release(self) -> None:
        with self._lock:
            self._owner = None
            self._sink = None
            self._close = None

    def close_at_exit(self) -> None:
        close = self._close() if self._close is not None else None
        if close is not None:
            close()

    def set_sink(self, sink: Optional[Callable[[bytes], None]]) -> None:
        self._sink = sink

    def _on_frame(self, _user: Optional[int], message: Optional[int], length: int) -> None:
        # On the library's reader thread: copy the record before the callback returns.
        sink = self._sink
        if sink is not None and message and length == 16:
            sink(ctypes.string_at(message, 16))


process = _Process()
atexit.register(process.close_at_exit)

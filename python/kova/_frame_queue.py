"""The bus's queue of received frames, filled on the library's reader thread: unbounded
by default, as python-can's interfaces are, or bounded, where the oldest frame makes room
for the newest and every frame dropped is counted."""

from __future__ import annotations

import collections
import threading
import time
from typing import Deque, Optional, Tuple

# (arrival time, the library's 16-byte record, received rather than sent)
Item = Tuple[float, bytes, bool]


class Closed(Exception):
    """The queue was closed while or before a reader waited."""


class FrameQueue:
    def __init__(self, limit: Optional[int] = None) -> None:
        if limit is not None and (not isinstance(limit, int) or limit < 1):
            raise ValueError(f"a receive queue holds 1 frame or more: {limit!r}")
        self._items: Deque[Item] = collections.deque(maxlen=limit)
        self._ready = threading.Condition()
        self._closed = False
        self.dropped = 0

    def put(self, item: Item) -> bool:
        """Adds the frame; True when the oldest frame was dropped for it."""
        with self._ready:
            full = len(self._items) == self._items.maxlen
            if full:
                self.dropped += 1
            self._items.append(item)
            self._ready.notify()
        return full

    def get(self, timeout: Optional[float]) -> Optional[Item]:
        """The oldest frame, or None once timeout seconds (None: no limit) passed."""
        deadline = None if timeout is None else time.monotonic() + max(timeout, 0.0)
        with self._ready:
            while not self._items:
                if self._closed:
                    raise Closed()
                left = None if deadline is None else deadline - time.monotonic()
                if left is not None and left <= 0:
                    return None
                self._ready.wait(left)
            return self._items.popleft()

    def close(self) -> None:
        """Wakes every waiting reader; frames still queued may be taken."""
        with self._ready:
            self._closed = True
            self._ready.notify_all()

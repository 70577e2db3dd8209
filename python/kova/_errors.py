"""The exceptions of the package: one base class that carries the library's code."""

from __future__ import annotations

from typing import Dict, Optional, Type

KOVA_ERR_FAILED = -21
KOVA_ERR_TIMEOUT = -22
KOVA_ERR_NODE = -23


class KovaError(Exception):
    """A failure of the kova library or of the package around it. ``code`` is the
    library's result code where there is one, else None."""

    code: Optional[int] = None

    def __init__(self, message: str, code: Optional[int] = None) -> None:
        super().__init__(message)
        if code is not None:
            self.code = code


class KovaFailed(KovaError):
    """KOVA_ERR_FAILED (-21): an argument was refused, the port is not open, a record
    could not be written, or the adapter did not answer."""

    code = KOVA_ERR_FAILED


class KovaTimeout(KovaError):
    """KOVA_ERR_TIMEOUT (-22): the node did not answer in time."""

    code = KOVA_ERR_TIMEOUT


class KovaNodeError(KovaError):
    """KOVA_ERR_NODE (-23): the node answered with its failure reply."""

    code = KOVA_ERR_NODE


_BY_CODE: Dict[int, Type[KovaError]] = {
    KOVA_ERR_FAILED: KovaFailed,
    KOVA_ERR_TIMEOUT: KovaTimeout,
    KOVA_ERR_NODE: KovaNodeError,
}


def check(result: int, what: str) -> None:
    """Raises the exception of the library's result code, unless it is KOVA_OK."""
    if result == 0:
        return
    cls = _BY_CODE.get(result, KovaError)
    raise cls(f"{what}: {_meaning(result)}", code=result)


def _meaning(code: int) -> str:
    return {
        KOVA_ERR_FAILED: "KOVA_ERR_FAILED (-21): refused, port not open, write failed or "
        "adapter silent",
        KOVA_ERR_TIMEOUT: "KOVA_ERR_TIMEOUT (-22): no answer from the node in time",
        KOVA_ERR_NODE: "KOVA_ERR_NODE (-23): the node answered with its failure code",
    }.get(code, f"unknown result {code}")

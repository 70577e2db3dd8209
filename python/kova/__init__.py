"""kova: firmware updates of CAN bus nodes through a serial CAN adapter.

    import kova

    with kova.Link("COM3", baud=115200) as link:
        link.init(500000)
        link.flash(1, "app.hex")

The python-can interface is kova.can.KovaBus, registered as "kova":
can.Bus(interface="kova", channel="COM3", bitrate=500000)."""

from ._errors import (
    KOVA_ERR_FAILED,
    KOVA_ERR_NODE,
    KOVA_ERR_TIMEOUT,
    KovaError,
    KovaFailed,
    KovaNodeError,
    KovaTimeout,
)
from ._library import CFG_BITRATE
from ._version import __version__
from ._ports import port_number
from .frame import Frame
from ._segments import ImageError, Segment
from ._fit import ImageDoesNotFit
from .image import Image, read_image
from .link import DEFAULT_CODES, Link

__all__ = [
    "__version__",
    "CFG_BITRATE",
    "DEFAULT_CODES",
    "Frame",
    "Image",
    "ImageDoesNotFit",
    "ImageError",
    "KOVA_ERR_FAILED",
    "KOVA_ERR_NODE",
    "KOVA_ERR_TIMEOUT",
    "KovaError",
    "KovaFailed",
    "KovaNodeError",
    "KovaTimeout",
    "Link",
    "Segment",
    "port_number",
    "read_image",
]

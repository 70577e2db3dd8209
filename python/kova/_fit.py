"""Whether an image fits a node's flash, checked before the erase as kova-flash checks it:
the size comes from the node's check reply, the base from the caller where known.
Without a base only the image's span (first to last byte, gaps included) is held
against the size."""

from __future__ import annotations

from typing import Optional

from ._segments import ImageError, hex32
from .image import Image


class ImageDoesNotFit(ImageError):
    """The image lies outside the node's flash; nothing was erased."""


def misfit(image: Image, flash_size: int, flash_base: Optional[int]) -> Optional[str]:
    """None when the image fits; else what does not fit, as part of a sentence."""
    if not image.segments:
        return None
    first = image.segments[0].address
    last = image.segments[-1]
    end = last.address + len(last.data)
    flash = f"{flash_size} bytes of flash"
    if flash_base is not None:
        flash_end = flash_base + flash_size
        if first < flash_base:
            return f"the image starts at {hex32(first)}, below the flash base {hex32(flash_base)}"
        if end > flash_end:
            return (f"the image ends at {hex32(end - 1)}, beyond the {flash} from {hex32(flash_base)} "
                    f"(last byte {hex32(flash_end - 1)})")
        return None
    if end - first > flash_size:
        return f"the image spans {end - first} bytes ({hex32(first)} to {hex32(end - 1)}), more than its {flash}"
    return None

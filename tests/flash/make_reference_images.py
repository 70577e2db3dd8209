#!/usr/bin/python3
"""Writes the same images in every format that srec_cat (srecord) and python3-intelhex
can write, for reference_image_test to read back: tools that no one here wrote.

Each set is a directory of segment files named by address (seg_08000000.bin, the
bytes that must come out) and of image files in the formats whose addresses reach
that far; images.txt lists every image file as set/name.
Usage: make_reference_images.py OUTPUT_DIR (emptied first)
"""
import os
import random
import shutil
import subprocess
import sys

from intelhex import IntelHex

START = 0x08000101

# Segments (address, size) per set, apart from one another; each set reaches only
# as far as the narrowest of its formats can address.
SETS = {
    # 16-bit addresses: S19 and i8hex.
    "small": [(0x0000, 700), (0x1000, 1000), (0xFF00, 256)],
    # 20-bit: i16hex with segment records; crossing 64 KiB windows.
    "segmented": [(0x0000, 300), (0xFFF0, 100), (0x80000, 5000), (0xFFF00, 256)],
    # 24-bit: S28.
    "mid": [(0x00100, 64), (0x7FFFF0, 40), (0xFFFF00, 256)],
    # 32-bit: S37, i32hex; up to the last byte of the address space.
    "wide": [(0x08000000, 20000), (0x0800FFF0, 40), (0x20000000, 33), (0xFFFFFF00, 256)],
}

# srec_cat output options, and the widest address each reaches.
SREC_CAT = [
    ("srec_cat.s19", ["-motorola", "-address-length=2"], 1 << 16),
    ("srec_cat.s28", ["-motorola", "-address-length=3"], 1 << 24),
    ("srec_cat.s37", ["-motorola", "-address-length=4"], 1 << 32),
    ("srec_cat_start.s37", ["-motorola", "-address-length=4", "-execution-start-address",
                            hex(START)], 1 << 32),
    ("srec_cat_i8.hex", ["-intel", "-address-length=2"], 1 << 16),
    ("srec_cat_i16.hex", ["-intel", "-address-length=3"], 1 << 20),
    ("srec_cat.hex", ["-intel"], 1 << 32),
    ("srec_cat_start.hex", ["-intel", "-execution-start-address", hex(START)], 1 << 32),
    ("srec_cat_long.hex", ["-intel", "-output-block-size=255"], 1 << 32),
]


def write_set(directory, segments, rng):
    """Writes one set; returns the names of its image files."""
    os.makedirs(directory, exist_ok=True)
    end = max(address + size for address, size in segments)
    inputs = []
    ih = IntelHex()
    for address, size in segments:
        data = bytes(rng.randrange(256) for _ in range(size))
        path = os.path.join(directory, "seg_%08X.bin" % address)
        with open(path, "wb") as f:
            f.write(data)
        inputs += [path, "-binary", "-offset", hex(address)]
        ih.puts(address, data)
    images = []
    for name, options, reach in SREC_CAT:
        if end <= reach:
            subprocess.run(["srec_cat", *inputs, "-o", os.path.join(directory, name), *options],
                           check=True)
            images.append(name)
    ih.write_hex_file(os.path.join(directory, "intelhex.hex"))
    ih.start_addr = {"EIP": START}
    ih.write_hex_file(os.path.join(directory, "intelhex_start.hex"), byte_count=32)
    return images + ["intelhex.hex", "intelhex_start.hex"]


def main():
    rng = random.Random(20240611)
    shutil.rmtree(sys.argv[1], ignore_errors=True)
    listed = []
    for name, segments in SETS.items():
        listed += [name + "/" + image
                   for image in write_set(os.path.join(sys.argv[1], name), segments, rng)]
    with open(os.path.join(sys.argv[1], "images.txt"), "w") as f:
        f.write("".join(line + "\n" for line in listed))


if __name__ == "__main__":
    main()

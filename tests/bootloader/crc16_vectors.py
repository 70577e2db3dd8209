#!/usr/bin/env python3
"""Writes CRC-16/XMODEM test vectors computed by crcmod, an implementation
independent of ours: pseudo-random blocks of many lengths, as C++ initialisers."""
import random
import sys

import crcmod.predefined

LENGTHS = list(range(0, 34)) + [63, 64, 65, 255, 256, 257, 1000, 1024, 4096]


def main(out_path):
    crc = crcmod.predefined.mkCrcFun("xmodem")
    rng = random.Random(0x1021)
    blocks = [bytes(rng.randrange(256) for _ in range(n)) for n in LENGTHS]
    blocks += [b"\x00" * 16, b"\xff" * 16, b"123456789"]
    with open(out_path, "w") as out:
        out.write("// Written by crc16_vectors.py from crcmod's xmodem function.\n")
        for block in blocks:
            out.write('{"%s", 0x%04X},\n' % (block.hex(), crc(block)))


if __name__ == "__main__":
    main(sys.argv[1])

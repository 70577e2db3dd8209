#!/usr/bin/python3
"""Writes the ELF files of this folder's table with the cross compiler and binutils, so
that what the readers are held to is what real tools write. Run it here after changing
the program; the table's rows hold the bytes it gives.

The firmware keeps its vectors and code in flash, .data loaded in flash at a gap after
them (running in RAM), and .bss, which the file does not hold: two loaded segments.
Usage: make_elf_files.py (in tests/data/images)
"""
import os
import subprocess
import tempfile

PROGRAM = r"""
extern volatile unsigned long counter;
unsigned long zeros[4];
void reset(void) {
    for (;;) counter += zeros[counter & 3] + 3;
}
volatile unsigned long counter = 0x12345678;
__attribute__((section(".vectors"))) const unsigned long vectors[2] = {0x20000400, (unsigned long)reset};
"""

LINKER_SCRIPT = """
ENTRY(reset)
SECTIONS {
  .text %(flash)s : { KEEP(*(.vectors)) *(.text*) *(.rodata*) }
  .data 0x20000000 : AT(%(flash)s + 0x100) { *(.data*) }
  .bss : { *(.bss*) *(COMMON) }
}
"""

GCC = ["arm-none-eabi-gcc", "-mcpu=cortex-m0", "-mthumb", "-Os", "-nostdlib", "-ffreestanding"]
# A small file: no build id, segments aligned to 16 bytes, not to pages.
LINK = ["-Wl,-z,max-page-size=16", "-Wl,--build-id=none"]


def run(*args):
    subprocess.run(args, check=True)


def firmware(folder, name, flash, *flags):
    script = os.path.join(folder, name + ".ld")
    with open(script, "w") as f:
        f.write(LINKER_SCRIPT % {"flash": flash})
    run(*GCC, *flags, *LINK, "-T", script, os.path.join(folder, "fw.c"), "-o", name)
    run("arm-none-eabi-strip", name)


def cut(source, name, size):
    with open(source, "rb") as f:
        data = f.read(size)
    with open(name, "wb") as f:
        f.write(data)


def main():
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "fw.c"), "w") as f:
            f.write(PROGRAM)
        firmware(folder, "two-loads.elf", "0x08000000")
        # Big-endian, with the other ending the name may have, at a low flash base.
        firmware(folder, "big-endian.axf", "0x00000400", "-mbig-endian")
        # 64-bit, the same program rewritten by binutils.
        run("objcopy", "-I", "elf32-little", "-O", "elf64-little", "two-loads.elf", "elf64.elf")
        # An object file before linking: its sections have no addresses yet.
        run(*GCC, "-c", os.path.join(folder, "fw.c"), "-o", "object.o")
    # Cut inside the first segment's bytes, and right after the file header.
    cut("two-loads.elf", "cut-in-data.elf", 0x92)
    cut("two-loads.elf", "headers-past-end.elf", 52)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Builds small firmware programs with the cross compilers and binutils on this machine,
for the ELF reader to read back: files that real tools wrote, not this project.

Each image NAME.elf comes with NAME.hex, written from it by `objcopy -O ihex`, whose
bytes the ELF reader must give as well. The program keeps .data in flash (its load
address) apart from where it runs (RAM), and has .bss, which the file does not hold.
elf_images.txt lists the names; refused.txt lists files that are no executable, one
"NAME KIND" a line.
Usage: make_elf_images.py OUTPUT_DIR (emptied first)
"""
import os
import shutil
import subprocess
import sys

PROGRAM = r"""
const unsigned char table[300] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xA5};
int counter = 0x12345678;
unsigned char buffer[4096];
void Reset_Handler(void) {
    for (;;) {
        counter += table[counter & 0xFF];
        buffer[counter & 0xFFF]++;
    }
}
__attribute__((section(".isr_vector"))) void (*const vectors[4])(void) = {
    (void (*)(void))0x20001000, Reset_Handler, Reset_Handler, Reset_Handler};
"""

LINKER_SCRIPT = """
MEMORY { FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 256K
         RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 64K }
ENTRY(Reset_Handler)
SECTIONS {
  .isr_vector : { KEEP(*(.isr_vector)) } > FLASH
  .text : { *(.text*) *(.rodata*) } > FLASH
  .data : { *(.data*) } > RAM AT > FLASH
  .bss : { *(.bss*) *(COMMON) } > RAM
}
"""

ARM = ["arm-none-eabi-gcc", "-mcpu=cortex-m3", "-mthumb"]
HOST = ["gcc", "-static", "-no-pie", "-fno-pic", "-fno-asynchronous-unwind-tables",
        "-Wl,--build-id=none"]
COMMON = ["-O1", "-nostdlib", "-ffreestanding"]


def run(*args):
    subprocess.run(args, check=True)


def main(out):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    source = os.path.join(out, "firmware.c")
    script = os.path.join(out, "firmware.ld")
    with open(source, "w") as f:
        f.write(PROGRAM)
    with open(script, "w") as f:
        f.write(LINKER_SCRIPT)

    def path(name):
        return os.path.join(out, name)

    def link(name, compiler, *flags):
        run(*compiler, *COMMON, *flags, "-T", script, source, "-o", path(name + ".elf"))

    # 32-bit little- and big-endian, as the cross compiler links them.
    link("arm32le", ARM)
    link("arm32be", ARM, "-mbig-endian")
    # 64-bit little-endian, as the host's compiler links it.
    link("host64le", HOST)
    # 64-bit of both byte orders, the same program rewritten by binutils.
    run("objcopy", "-I", "elf32-little", "-O", "elf64-little", path("arm32le.elf"),
        path("arm64le.elf"))
    run("x86_64-w64-mingw32-objcopy", "-I", "elf32-big", "-O", "elf64-big", path("arm32be.elf"),
        path("arm64be.elf"))
    names = ["arm32le", "arm32be", "host64le", "arm64le", "arm64be"]
    for name in names:
        objcopy = "arm-none-eabi-objcopy" if name.startswith("arm32") else "objcopy"
        run(objcopy, "-O", "ihex", path(name + ".elf"), path(name + ".hex"))
    with open(path("elf_images.txt"), "w") as f:
        f.write("".join(name + "\n" for name in names))

    # What no flasher can place: an object file before linking, and position-independent
    # code with addresses still to be chosen.
    run(*ARM, *COMMON, "-c", source, "-o", path("object.o"))
    run("gcc", *COMMON, "-fPIE", "-pie", "-Wl,-e,Reset_Handler", source, "-o", path("pie.elf"))
    run("gcc", *COMMON, "-fPIC", "-shared", "-Wl,-e,Reset_Handler", source, "-o", path("shared.so"))
    with open(path("refused.txt"), "w") as f:
        f.write("object.o ET_REL\npie.elf ET_DYN\nshared.so ET_DYN\n")


if __name__ == "__main__":
    main(sys.argv[1])

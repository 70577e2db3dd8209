// ELF executables, as firmware toolchains link them: the bytes of each loadable
// segment (PT_LOAD) go to its physical address (the load address, where .data is kept
// in flash until start-up copies it), and nothing else in the file is read. 32- and
// 64-bit files of either byte order; every offset and size is checked against the
// file, since the header comes from the file too.
#pragma once

#include <string_view>

#include "image/image.h"

namespace kova::flash {

// Whether bytes open as an ELF file does, with its four magic bytes.
bool has_elf_magic(std::string_view bytes);

// Throws ImageError (line 0: a binary file has no lines) for what is not an ELF
// executable or does not hold together. The entry point, where it fits 32 bits, is
// the image's start.
Image read_elf(std::string_view bytes);

}  // namespace kova::flash

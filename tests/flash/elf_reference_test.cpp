// The ELF reader against executables that the cross compiler, the host's compiler and
// binutils linked or rewrote (make_elf_images.py, run by CTest before this program):
// each must give the bytes that `objcopy -O ihex` wrote from it, read by the HEX
// reader, with .data at its load address in flash, not where it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "image/image_file.h"

namespace {

namespace fs = std::filesystem;
using kova::flash::Image;
using kova::flash::ImageError;
using kova::flash::ImageFormat;

fs::path elf_dir() {
    const char* dir = std::getenv("KOVA_ELF_DIR");
    return dir ? fs::path(dir) : fs::path();
}

Image load(const fs::path& file) {
    return kova::flash::load_image({file.string(), ImageFormat::kAuto, std::nullopt});
}

TEST(ElfFiles, EachGivesWhatObjcopyWritesAsIntelHex) {
    const fs::path dir = elf_dir();
    ASSERT_FALSE(dir.empty()) << "KOVA_ELF_DIR is not set: run this test through CTest";
    std::ifstream list(dir / "elf_images.txt");
    ASSERT_TRUE(list) << "no " << (dir / "elf_images.txt") << ": run elf_images_make first";
    std::size_t files = 0;
    for (std::string name; std::getline(list, name); ++files) {
        SCOPED_TRACE(name);
        Image elf, hex;
        ASSERT_NO_THROW(elf = load(dir / (name + ".elf")));
        ASSERT_NO_THROW(hex = load(dir / (name + ".hex")));
        EXPECT_EQ(elf.segments, hex.segments);
        EXPECT_EQ(elf.start, hex.start);
        // All of it in flash: .data where the start-up code copies it from, .bss nowhere.
        ASSERT_EQ(elf.segments.size(), 1u);
        EXPECT_EQ(elf.segments[0].address, 0x08000000u);
        const auto& bytes = elf.segments[0].bytes;
        const std::string data(bytes.end() - 4, bytes.end());
        EXPECT_TRUE(data == "\x78\x56\x34\x12" || data == "\x12\x34\x56\x78");
    }
    EXPECT_EQ(files, 5u);
}

TEST(ElfFiles, WhatIsNoExecutableIsRefusedByName) {
    const fs::path dir = elf_dir();
    ASSERT_FALSE(dir.empty()) << "KOVA_ELF_DIR is not set: run this test through CTest";
    std::ifstream list(dir / "refused.txt");
    ASSERT_TRUE(list);
    for (std::string name, kind; list >> name >> kind;) {
        SCOPED_TRACE(name);
        try {
            load(dir / name);
            ADD_FAILURE() << "read";
        } catch (const ImageError& e) {
            EXPECT_NE(std::string(e.what()).find("(" + kind + ")"), std::string::npos) << e.what();
        }
    }
}

}  // namespace

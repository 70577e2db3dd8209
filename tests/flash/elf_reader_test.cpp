// The ELF reader on files built here byte by byte, in both classes and byte orders:
// which bytes it takes, and that every header that does not hold together (offsets
// past the end, sums that overflow, huge counts) is refused with what is wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/elf.h"
#include "image/image_file.h"

namespace {

using kova::flash::Image;
using kova::flash::ImageError;
using kova::flash::Segment;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kLoad = 1;
constexpr std::uint32_t kNote = 4;

// Fields are 64 bits wide for both classes and cut to the class's width when written. Their order
// matters, because the headers below are filled by position.
struct ProgramHeader {
    std::uint32_t type = kLoad;
    std::uint64_t offset = 0, vaddr = 0, paddr = 0, filesz = 0, memsz = 0;
};

// What goes into one file; the table of program headers follows the file header, the
// data follows the table.
struct Shape {
    bool wide = false;        // ELF64
    bool big_endian = false;  // else little-endian
    std::uint16_t type = 2;   // ET_EXEC
    std::uint64_t entry = 0x08000009;
    std::vector<ProgramHeader> headers;
    std::string data;
    // Zero asks for the normal class and order bytes, so neither can be written as 0 this way;
    // version is written as it stands.
    std::uint8_t elf_class = 0, order = 0, version = 1;  // 0: as wide and big_endian say
    std::uint16_t phentsize = 0;                         // 0: the class's own
    // Signed, so that 0 can be asked for: the count in the file header is then 0 while the table
    // itself is still written.
    std::int64_t phnum = -1;                             // -1: as many as headers
    std::uint64_t phoff = 0;                             // 0: right after the file header
    std::size_t keep = SIZE_MAX;                         // bytes of the file kept
};

class Writer {
  public:
    explicit Writer(const Shape& shape) : big_(shape.big_endian) {}
    // Writes the low bytes of value in the file's order and drops the rest. 0x08000009 in 4 bytes
    // takes shifts 0, 8, 16, 24 when little-endian (09 00 00 08) and 24, 16, 8, 0 when big-endian
    // (08 00 00 09).
    void put(std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            const int shift = 8 * (big_ ? bytes - 1 - i : i);
            out_ += static_cast<char>(value >> shift);
        }
    }
    std::string& out() { return out_; }

  private:
    bool big_;
    std::string out_;
};

std::size_t header_size(const Shape& s) {
    return s.wide ? 64 : 52;
}

std::size_t entry_size(const Shape& s) {
    return s.wide ? 56 : 32;
}

// Where the data begins, for offsets in the headers.
std::uint64_t data_offset(const Shape& s) {
    // Depends on the number of headers, so the list must have its final size before this is
    // called. firmware() in ELF64 gives 64 + 5 * 56 = 344.
    return header_size(s) + s.headers.size() * entry_size(s);
}

// Writes what the shape says without checking it, so that a test can make one field disagree with
// the rest. The put calls follow the field order of the ELF format; moving one puts the fields
// after it in the wrong place.
std::string make_elf(const Shape& s) {
    Writer w(s);
    const int word = s.wide ? 8 : 4;
    // Two literals, because a hex escape takes in as many hex digits as follow: in a single
    // literal the E of ELF would become part of the escape.
    w.out() =
        "\x7F"
        "ELF";
    w.put(s.elf_class ? s.elf_class : (s.wide ? 2 : 1), 1);
    w.put(s.order ? s.order : (s.big_endian ? 2 : 1), 1);
    w.put(s.version, 1);
    w.out().resize(16, '\0');
    w.put(s.type, 2);
    w.put(40, 2);  // EM_ARM
    w.put(1, 4);
    w.put(s.entry, word);
    w.put(s.phoff ? s.phoff : header_size(s), word);
    w.put(0, word);  // no section headers
    w.put(0, 4);
    w.put(header_size(s), 2);
    w.put(s.phentsize ? s.phentsize : entry_size(s), 2);
    w.put(s.phnum >= 0 ? static_cast<std::uint64_t>(s.phnum) : s.headers.size(), 2);
    w.put(s.wide ? 64 : 40, 2);
    w.put(0, 2);
    w.put(0, 2);
    for (const ProgramHeader& h : s.headers) {
        w.put(h.type, 4);
        if (s.wide) w.put(5, 4);  // p_flags comes second in ELF64
        w.put(h.offset, word);
        w.put(h.vaddr, word);
        w.put(h.paddr, word);
        w.put(h.filesz, word);
        w.put(h.memsz, word);
        if (!s.wide) w.put(5, 4);
        w.put(4, word);
    }
    std::string file = w.out() + s.data;
    // Without min, the default SIZE_MAX would ask resize to grow the string beyond its limit
    // instead of leaving it whole.
    file.resize(std::min(file.size(), s.keep));
    return file;
}

// Code at 0x08000000, its .data kept right after it in flash but run in RAM, .bss,
// a note, and a table at 0x08001000: what a linker writes for a small firmware.
Shape firmware(bool wide, bool big_endian) {
    Shape s;
    s.wide = wide;
    s.big_endian = big_endian;
    // The length 8 is given because the bytes contain zeros; without it the string would stop at
    // the first one and be empty.
    s.data = std::string("\x00\x10\x00\x20\x09\x00\x00\x08", 8) + "DATA" + "NOTE" + "T!";
    s.headers.resize(5);
    const std::uint64_t at = data_offset(s);
    s.headers[0] = {kLoad, at, 0x08000000, 0x08000000, 8, 8};
    // Runs at 0x20000000 but is kept at 0x08000008, right behind the 8 bytes of header 0. Of its
    // 0x104 bytes in memory, 4 are in the file; the other 0x100 must not reach the image.
    s.headers[1] = {kLoad, at + 8, 0x20000000, 0x08000008, 4, 0x104};
    s.headers[2] = {kNote, at + 12, 0, 0, 4, 4};
    s.headers[3] = {kLoad, at + 12, 0x20000104, 0x0800000C, 0, 0x400};  // .bss
    s.headers[4] = {kLoad, at + 16, 0x08001000, 0x08001000, 2, 2};
    return s;
}

Image read(const std::string& file) {
    return kova::flash::read_elf(file);
}

TEST(Elf, LoadsTheFileBytesOfEachLoadableSegmentAtItsLoadAddress) {
    // Headers 0 and 1 touch, 8 bytes from 0x08000000 and 4 from 0x08000008, so they come out as
    // one segment of 12. The data is the same for both byte orders, because the order applies to
    // header fields alone.
    const std::vector<Segment> expected = {
        {0x08000000, {0x00, 0x10, 0x00, 0x20, 0x09, 0x00, 0x00, 0x08, 'D', 'A', 'T', 'A'}},
        {0x08001000, {'T', '!'}},
    };
    for (const bool wide : {false, true}) {
        for (const bool big : {false, true}) {
            SCOPED_TRACE(std::string(wide ? "ELF64 " : "ELF32 ") + (big ? "big" : "little"));
            const Image image = read(make_elf(firmware(wide, big)));
            EXPECT_EQ(image.segments, expected);
            EXPECT_EQ(image.start, 0x08000009u);
        }
    }
}

TEST(Elf, EntryBeyond32BitsIsNoStartAndSectionsAreNotRead) {
    Shape s = firmware(true, false);
    // One past the largest 32-bit address. As an entry it leaves start empty but is no error,
    // unlike a load address that high.
    s.entry = 0x100000000;
    EXPECT_EQ(read(make_elf(s)).start, std::nullopt);
    // Extra bytes after the data (sections, symbols) change nothing.
    s.data += std::string(100, '\xEE');
    EXPECT_EQ(read(make_elf(s)).size(), 14u);
}

TEST(Elf, HeadersThatDoNotHoldTogetherAreRefused) {
    struct Case {
        const char* what;
        std::function<void(Shape&)> change;
        std::string message;
    };
    // The cases start from a sound ELF64 file of 362 bytes: 64 of file header, 5 program headers
    // of 56, 18 of data. The huge offsets catch checks that add before they compare: 2^64 - 101
    // plus the table's 280 bytes wraps to 179, and 2^64 - 4 plus 8 wraps to 4, both inside the
    // file. 0x0800000B is the last byte loaded by header 1, so header 4 overlaps it by one.
    const Case cases[] = {
        {"cut in the identification", [](Shape& s) { s.keep = 10; },
         "the file ends inside its ELF header"},
        {"cut in the header", [](Shape& s) { s.keep = 63; }, "the file ends inside its ELF header"},
        {"class 3", [](Shape& s) { s.elf_class = 3; }, "not a 32- or 64-bit ELF file (class 3)"},
        {"class 0", [](Shape& s) { s.elf_class = 0xFF; },
         "not a 32- or 64-bit ELF file (class 255)"},
        {"byte order 3", [](Shape& s) { s.order = 3; },
         "ELF byte order 3 is neither little- nor big-endian"},
        {"version 2", [](Shape& s) { s.version = 2; }, "ELF version 2 is not 1"},
        {"object file", [](Shape& s) { s.type = 1; },
         "an ELF object file (ET_REL), not a linked executable: give the file the linker wrote"},
        {"shared object", [](Shape& s) { s.type = 3; },
         "a shared object or position-independent ELF (ET_DYN), not an executable linked to "
         "its addresses"},
        {"core dump", [](Shape& s) { s.type = 4; },
         "an ELF core dump (ET_CORE), not an executable"},
        {"type 0xFE00", [](Shape& s) { s.type = 0xFE00; },
         "ELF type 65024 is not an executable (ET_EXEC)"},
        {"65535 headers", [](Shape& s) { s.phnum = 0xFFFF; },
         "the file has 65535 or more program headers"},
        {"headers too short", [](Shape& s) { s.phentsize = 55; },
         "program headers of 55 bytes are shorter than the 56 bytes of their class"},
        {"table past the end", [](Shape& s) { s.phnum = 0xFFFE; },
         "its 65534 program headers at offset 64 run past the end of the file (362 bytes)"},
        {"table offset past the end", [](Shape& s) { s.phoff = 363; },
         "its 5 program headers at offset 363 run past the end of the file (362 bytes)"},
        {"table offset that wraps", [](Shape& s) { s.phoff = ~std::uint64_t{0} - 100; },
         "its 5 program headers at offset 18446744073709551515 run past the end of the file "
         "(362 bytes)"},
        {"data past the end", [](Shape& s) { s.headers[4].filesz = s.headers[4].memsz = 3; },
         "program header 4: its 3 bytes at offset 360 run past the end of the file (362 bytes)"},
        {"data offset that wraps", [](Shape& s) { s.headers[0].offset = ~std::uint64_t{0} - 3; },
         "program header 0: its 8 bytes at offset 18446744073709551612 run past the end of the "
         "file (362 bytes)"},
        {"file size above memory size", [](Shape& s) { s.headers[0].memsz = 7; },
         "program header 0 holds 8 bytes in the file, more than its 7 in memory"},
        {"address beyond 32 bits", [](Shape& s) { s.headers[4].paddr = 0x100000000; },
         "program header 4: its data at 0x100000000 runs beyond the 32-bit address space"},
        {"data running beyond 32 bits", [](Shape& s) { s.headers[4].paddr = 0xFFFFFFFF; },
         "program header 4: its data at 0xFFFFFFFF runs beyond the 32-bit address space"},
        {"address that wraps", [](Shape& s) { s.headers[4].paddr = ~std::uint64_t{0}; },
         "program header 4: its data at 0xFFFFFFFFFFFFFFFF runs beyond the 32-bit address space"},
        {"two segments on one byte", [](Shape& s) { s.headers[4].paddr = 0x0800000B; },
         "program headers 1 and 4 both load the byte at 0x0800000B"},
        {"the same bytes loaded again and again",
         [](Shape& s) {
             // Each the whole file: 2 headers of 56 bytes, 64 of file header, the data.
             const std::uint64_t all = 64 + 2 * 56 + s.data.size();
             // With 18 bytes of data, all is 194, and loading it twice makes 388. The load
             // addresses are 0x10000 apart, so nothing overlaps and the total is what gets the
             // file refused.
             s.headers = {{kLoad, 0, 0, 0x08000000, all, all}, {kLoad, 0, 0, 0x08010000, all, all}};
         },
         "its segments load more bytes than the file holds"},
        {"no loadable bytes",
         [](Shape& s) {
             for (auto& h : s.headers) h.type = h.type == kLoad ? 6 : h.type;
         },
         "no loadable segment (PT_LOAD) holds bytes in the file"},
        {"no program headers", [](Shape& s) { s.phnum = 0; },
         "no loadable segment (PT_LOAD) holds bytes in the file"},
    };
    for (const bool big : {false, true}) {
        for (const Case& c : cases) {
            // Built anew for each case, so one change cannot carry over to the next. ELF64 is
            // fixed because the messages quote its sizes.
            Shape s = firmware(true, big);
            c.change(s);
            try {
                const Image image = read(make_elf(s));
                ADD_FAILURE() << c.what << ": read " << image.size() << " bytes";
            } catch (const ImageError& e) {
                EXPECT_EQ(e.what(), c.message) << c.what << (big ? ", big-endian" : "");
                EXPECT_EQ(e.line(), 0u);
            }
        }
    }
}

TEST(Elf, ThirtyTwoBitHeadersAreReadAtTheirOwnPlaces) {
    // The ELF32 program header has its flags last; a reader that took the ELF64
    // layout would read the address from the wrong field.
    Shape s = firmware(false, true);
    // Run and load address are set apart, so a reader that took vaddr would give 0x30000000.
    s.headers[4].vaddr = 0x30000000;
    s.headers[4].paddr = 0x08002000;
    const Image image = read(make_elf(s));
    ASSERT_EQ(image.segments.size(), 2u);
    EXPECT_EQ(image.segments[1].address, 0x08002000u);
    // Header 0 still has 8 bytes in the file, so 7 in memory breaks the same rule as in the ELF64
    // table, with the sizes now read from their ELF32 places.
    s.headers[0].memsz = 7;
    EXPECT_THROW(read(make_elf(s)), ImageError);
}

TEST(Elf, FoundByItsMagicWhateverItsNameAndRefusesAnAddress) {
    const std::string file = make_elf(firmware(false, false));
    // The name has no extension to go by, so the content has to show that this is ELF.
    const Image image = kova::flash::parse_image({"firmware", {}, std::nullopt}, file);
    EXPECT_EQ(image.size(), 14u);
    // An ELF file brings its own load addresses, so one given from outside is refused, not
    // ignored.
    EXPECT_THROW(kova::flash::parse_image({"firmware.elf", {}, 0x08000000}, file), ImageError);
}

}  // namespace

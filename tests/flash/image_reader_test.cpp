// The image readers on files written here by hand: what good files give, and that
// each kind of fault is refused with the line at fault named.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "image/image_file.h"
#include "image/intel_hex.h"
#include "image/srecord.h"

namespace {

using kova::flash::Image;
using kova::flash::ImageError;
using kova::flash::ImageFormat;
using kova::flash::ImageSource;
using kova::flash::Segment;
using Bytes = std::vector<std::uint8_t>;

// An Intel HEX record with its count and checksum worked out.
std::string ihex(std::uint8_t type, std::uint16_t offset, const Bytes& data) {
    // The offset counts as two bytes: offset >> 8 adds its high byte, and the cast to 8 bits keeps
    // just the low byte of the plain offset. For ihex(0, 0x0010, {3}) the head sums to 1 + 0x00 +
    // 0x10 + 0 = 0x11, and the data byte makes it 0x14.
    std::uint8_t sum = static_cast<std::uint8_t>(data.size() + (offset >> 8) + offset + type);
    char head[16];
    std::snprintf(head, sizeof head, ":%02X%04X%02X", static_cast<unsigned>(data.size()), offset,
                  type);
    std::string line = head;
    for (std::uint8_t b : data) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", b);
        line += pair;
        sum = static_cast<std::uint8_t>(sum + b);
    }
    char tail[8];
    // The checksum is the two's complement of the sum, so that all bytes of the record add up to 0
    // modulo 256: a sum of 0x14 gives EC and the record ":0100100003EC". A sum of 0 gives 0x100,
    // which the cast brings back to 00 so that the tail stays two digits.
    std::snprintf(tail, sizeof tail, "%02X\n", static_cast<std::uint8_t>(0x100 - sum) & 0xFF);
    return line + tail;
}

// An S-record with address_bytes of address, its count and checksum worked out.
std::string srec(int type, std::uint32_t address, int address_bytes, const Bytes& data) {
    Bytes body;
    // The count covers the address, the data and the checksum byte, hence the + 1. With a 2-byte
    // address and 2 data bytes it is 5. The caller must pass the address_bytes that belongs to the
    // type (2 for S1, 3 for S2, 4 for S3), as nothing here checks it.
    body.push_back(static_cast<std::uint8_t>(address_bytes + data.size() + 1));
    // The address goes out high byte first.
    for (int i = address_bytes - 1; i >= 0; --i)
        body.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
    body.insert(body.end(), data.begin(), data.end());
    std::uint8_t sum = 0;
    for (std::uint8_t b : body) sum = static_cast<std::uint8_t>(sum + b);
    // The checksum is the ones' complement of the sum, where Intel HEX takes the two's complement.
    // It is appended after the loop so that it is not summed itself. For srec(1, 0x1000, 2, {1,
    // 2}) the bytes 05 10 00 01 02 add up to 0x18, which gives E7.
    body.push_back(static_cast<std::uint8_t>(~sum));
    std::string line = "S" + std::to_string(type);
    for (std::uint8_t b : body) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", b);
        line += pair;
    }
    return line + "\n";
}

// No data, offset 0 and type 01, so the sum is 1 and the checksum 0x100 - 1 = FF.
const std::string kEof = ":00000001FF\n";

ImageSource source(const char* path, ImageFormat format = ImageFormat::kAuto,
                   std::optional<std::uint32_t> address = std::nullopt) {
    return {path, format, address};
}

// The line an ImageError names, or 0 when the text was read.
std::size_t failing_line(const std::string& text, Image (*reader)(std::string_view)) {
    // Just ImageError is caught here, so an exception of another type escapes and fails the
    // calling test instead of passing for a refusal.
    try {
        reader(text);
    } catch (const ImageError& e) {
        // An error about the whole file has line() 0, which would look like success to the caller.
        // It is turned into ~0, the value the case tables use for such faults.
        return e.line() == 0 ? ~std::size_t{0} : e.line();
    }
    return 0;
}

TEST(IntelHex, SegmentsMergeWhereContiguousAndKeepTheirGaps) {
    // The type 4 record sets the upper half of the address to 0x0800 for the records after it.
    // Three bytes from 0x0000 end where the record at 0x0003 begins, so the two join; the record
    // at 0x0100 leaves a gap and starts a segment of its own.
    const std::string text = ihex(4, 0, {0x08, 0x00}) + ihex(0, 0x0000, {1, 2, 3}) +
                             ihex(0, 0x0003, {4, 5}) + ihex(0, 0x0100, {6}) + kEof;
    const Image image = kova::flash::read_intel_hex(text);
    ASSERT_EQ(image.segments.size(), 2u);
    EXPECT_EQ(image.segments[0], (Segment{0x08000000, {1, 2, 3, 4, 5}}));
    EXPECT_EQ(image.segments[1], (Segment{0x08000100, {6}}));
    EXPECT_FALSE(image.start);
}

// The lowest addresses come last in the text, yet the records at 0 and 1 must still join and stand
// before the one at 0x10.
TEST(IntelHex, RecordsOutOfOrderAreSorted) {
    const std::string text =
        ihex(0, 0x0010, {3}) + ihex(0, 0x0000, {1}) + ihex(0, 0x0001, {2}) + kEof;
    const Image image = kova::flash::read_intel_hex(text);
    ASSERT_EQ(image.segments.size(), 2u);
    EXPECT_EQ(image.segments[0], (Segment{0x0000, {1, 2}}));
    EXPECT_EQ(image.segments[1], (Segment{0x0010, {3}}));
}

TEST(IntelHex, SegmentAddressesAndStartRecords) {
    // 02: base 0x1000 << 4; 03: CS:IP 0x1000:0x0020; 05 overrides with a linear start.
    const std::string segment = ihex(2, 0, {0x10, 0x00}) + ihex(0, 0x0004, {0xAB}) +
                                ihex(3, 0, {0x10, 0x00, 0x00, 0x20}) + kEof;
    // The base 0x10000 is added to the offset 0x0004 for the data. The start is worked out the
    // same way: 0x1000 * 16 + 0x0020 = 0x10020.
    Image image = kova::flash::read_intel_hex(segment);
    EXPECT_EQ(image.segments.at(0), (Segment{0x10004, {0xAB}}));
    EXPECT_EQ(image.start, 0x10020u);

    // The four data bytes of the type 5 record are the start address itself, high byte first.
    const std::string linear = ihex(0, 0, {1}) + ihex(5, 0, {0x08, 0x00, 0x01, 0x01}) + kEof;
    image = kova::flash::read_intel_hex(linear);
    EXPECT_EQ(image.start, 0x08000101u);
}

TEST(IntelHex, WindowsLineEndsLowerCaseAndBlankLinesAreRead) {
    std::string text = "\r\n" + ihex(0, 0x0000, {0xAB, 0xCD}) + "\n" + kEof;
    // Inserting at the newline moves it one place on. The ++at then lands on it and the next
    // search begins one past it; without that step the same newline would be found again without
    // end. The first line already had its \r and ends up as "\r\r\n", which must still count as
    // blank.
    for (std::size_t at = 0; (at = text.find('\n', at + 1)) != std::string::npos; ++at) {
        text.insert(at, "\r");
    }
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(kova::flash::read_intel_hex(text).segments.at(0), (Segment{0, {0xAB, 0xCD}}));
}

TEST(IntelHex, FaultsNameTheirLine) {
    const std::string good = ihex(0, 0x0000, {1, 2, 3, 4});
    std::string bad_sum = good;
    // The last character is the newline, so size() - 2 is the low digit of the checksum. Flipping
    // its lowest bit turns F2 into F3, still a hex digit, so that the checksum is the one thing
    // wrong.
    bad_sum[bad_sum.size() - 2] ^= 1;
    std::string bad_digit = good;
    // Characters 0 to 8 are the colon, count, offset and type; index 10 is the second digit of the
    // first data byte.
    bad_digit[10] = 'G';
    struct Case {
        const char* what;
        std::string text;
        std::size_t line;  // ~0: the whole file
    };
    // Where two records overlap, the line expected is that of the one later in the text, whichever
    // has the lower address. The case beyond 32 bits starts at 0xFFFFFFFE, so its third byte would
    // lie at 0x100000000. The NUL case gives std::string a length of 4, because a plain literal
    // would end at the NUL and lose it.
    const Case cases[] = {
        {"bad checksum", good + bad_sum + kEof, 2},
        {"not a hex digit", good + bad_digit + kEof, 2},
        {"no colon", good + "0400000001020304F2\n" + kEof, 2},
        {"count larger than the data", ":0500000001020304F1\n" + kEof, 1},
        {"odd digit count", ":0400000001020304F\n" + kEof, 1},
        {"too short for a record", ":00000001\n", 1},
        {"unknown type", ihex(6, 0, {}) + kEof, 1},
        {"linear base of 3 bytes", ihex(4, 0, {1, 2, 3}) + kEof, 1},
        {"end of file with data", ihex(1, 0, {1}), 1},
        {"text after the end", good + kEof + good, 3},
        {"no end-of-file record", good, ~std::size_t{0}},
        {"overlap with an earlier record", good + ihex(0, 0x0002, {9}) + kEof, 2},
        {"overlap with a later record", ihex(0, 0x0002, {9}) + good + kEof, 2},
        {"beyond 32 bits", ihex(4, 0, {0xFF, 0xFF}) + ihex(0, 0xFFFE, {1, 2, 3}) + kEof, 2},
        {"NUL in a record", std::string(":04\0", 4) + "0000001020304F2\n" + kEof, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failing_line(c.text, kova::flash::read_intel_hex), c.line) << c.what;
    }
}

TEST(IntelHex, ErrorsSayWhatIsWrong) {
    try {
        // The record starts at 0xFFFFFFFF, where its first byte still fits and its second does
        // not. The message names the start of the record, not the first byte that is out of range.
        kova::flash::read_intel_hex(ihex(4, 0, {0xFF, 0xFF}) + ihex(0, 0xFFFF, {1, 2}) + kEof);
        FAIL() << "read an address beyond 32 bits";
    } catch (const ImageError& e) {
        EXPECT_STREQ(e.what(), "line 2: data at 0xFFFFFFFF runs beyond the 32-bit address space");
    }
    try {
        kova::flash::read_intel_hex(ihex(0, 0, {1, 2}) + ihex(0, 1, {3}) + kEof);
        FAIL() << "read overlapping records";
    } catch (const ImageError& e) {
        EXPECT_STREQ(e.what(), "line 2: data at 0x00000001 overlaps the data of line 1");
    }
}

// Records are joined as they come and sorted in batches: the image and the lines an
// overlap names must come out as if every record had been kept on its own.
TEST(IntelHex, RecordsInAnyOrderJoinAndOverlapsNameBothLines) {
    // More records, in falling address order, than one batch holds.
    const std::size_t n = 2 * kova::flash::SegmentBuilder::kMaxSegments + 100;
    // lines counts the lines written so far, address records included, so that the messages
    // expected below can name exact line numbers.
    std::string falling;
    std::size_t lines = 0, line_of_5 = 0;
    Bytes expected(n);
    // The test i-- > 0 compares before it decrements, so the body sees n - 1 down to 0 and the
    // unsigned index is not used after it wraps.
    for (std::size_t i = n; i-- > 0;) {
        // A new upper half is due at the first record and whenever the falling address enters the
        // next lower 64 KiB block, that is, when its low 16 bits are 0xFFFF.
        if (i == n - 1 || i % 0x10000 == 0xFFFF) {
            falling += ihex(4, 0, {0, static_cast<std::uint8_t>(i >> 16)});
            ++lines;
        }
        // As 13 is odd, any 256 neighbouring addresses hold different values, so bytes put in the
        // wrong place would show in the comparison.
        expected[i] = static_cast<std::uint8_t>(i * 13);
        falling += ihex(0, static_cast<std::uint16_t>(i), {expected[i]});
        // lines does not yet count the record just appended, hence the + 1.
        if (i == 5) line_of_5 = lines + 1;
        ++lines;
    }
    const Image image = kova::flash::read_intel_hex(falling + kEof);
    // More one-byte records than the limit on pieces must still give a single segment, since they
    // touch once sorted.
    ASSERT_EQ(image.segments.size(), 1u);
    EXPECT_EQ(image.segments[0], (Segment{0, expected}));

    const auto line = [](std::size_t n) { return "line " + std::to_string(n) + ": "; };
    // The overlapping record is appended after all the counted lines, so it stands on line lines +
    // 1, and the message must also name the one record that first wrote address 5.
    const std::string overlap = line(lines + 1) + "data at 0x00000005 overlaps the data of line " +
                                std::to_string(line_of_5);
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        // The third of four joined records is the one overwritten.
        {ihex(0, 0, {1}) + ihex(0, 1, {2}) + ihex(0, 2, {3}) + ihex(0, 3, {4}) + ihex(0, 2, {9}) +
             kEof,
         "line 5: data at 0x00000002 overlaps the data of line 3"},
        {falling + ihex(0, 0x0005, {9}) + kEof, overlap},
        // Even where a batch found the overlap first, a fault further on comes first.
        {falling + ihex(0, 0x0005, {9}) + ":0100000001FF\n" + kEof,
         line(lines + 2) + "bad checksum"},
    };
    // ADD_FAILURE lets the remaining cases run, where FAIL would leave the test at the first text
    // wrongly read.
    for (const Case& c : cases) {
        try {
            kova::flash::read_intel_hex(c.text);
            ADD_FAILURE() << "read " << c.message;
        } catch (const ImageError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(IntelHex, TooManySeparatePiecesAreRefused) {
    // Each piece is one byte at an even address, so the unused odd address between neighbours
    // keeps them from joining. A 64 KiB block holds 0x8000 of them: i = 0x8001 gets the base
    // 0x10000 and the offset 2.
    const std::size_t limit = kova::flash::SegmentBuilder::kMaxSegments;
    std::string text;
    for (std::size_t i = 0; i < limit; ++i) {
        if (i % 0x8000 == 0) text += ihex(4, 0, {0, static_cast<std::uint8_t>(i / 0x8000)});
        text += ihex(0, static_cast<std::uint16_t>(i % 0x8000 * 2), {1});
    }
    // Exactly the limit is still accepted.
    EXPECT_EQ(kova::flash::read_intel_hex(text + kEof).segments.size(), limit);
    try {
        // The extra byte lies at 0x10000000, far from the others, so it cannot join a piece and
        // must be counted as a new one. The refusal names no line, as it concerns the whole image.
        kova::flash::read_intel_hex(text + ihex(4, 0, {0x10, 0}) + ihex(0, 0, {1}) + kEof);
        FAIL() << "read " << limit + 1 << " pieces";
    } catch (const ImageError& e) {
        EXPECT_STREQ(e.what(), "the data lies in more than 65536 separate pieces");
    }
}

TEST(TextImages, AByteOrderMarkAtTheStartIsSkipped) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::string hex = ihex(0, 0x10, {1, 2}) + kEof;
    const std::string s19 = srec(1, 0x10, 2, {1, 2}) + srec(9, 0, 2, {});
    // "app" has no ending to go by, so its format must be found from the content, which works only
    // if the mark is passed over before the first character is looked at.
    for (const auto& [path, text] : {std::pair{"app.hex", hex}, std::pair{"app.s19", s19},
                                     std::pair{"app", hex}, std::pair{"app", s19}}) {
        const Image image = kova::flash::parse_image(source(path), bom + text);
        ASSERT_EQ(image.segments.size(), 1u) << path;
        EXPECT_EQ(image.segments[0], (Segment{0x10, {1, 2}})) << path;
    }
    // Anywhere else it is not text of a record.
    EXPECT_EQ(failing_line(ihex(0, 0, {1}) + bom + kEof, kova::flash::read_intel_hex), 2u);
    EXPECT_EQ(failing_line(bom + bom + hex, kova::flash::read_intel_hex), 1u);
}

TEST(TextImages, LinesLongerThanAnyRecordAreRefusedTrailingBlanksAreNot) {
    const std::string good = ihex(0, 0, {1, 2});
    // The blanks go in before the line end. This line is longer than the refused one below, which
    // shows that trailing blanks do not count towards the length.
    const std::string padded = good.substr(0, good.size() - 1) + std::string(5000, ' ') + "\r\n";
    EXPECT_EQ(kova::flash::read_intel_hex(padded + kEof).size(), 2u);
    // With a count of at most 255 data bytes, an Intel HEX record has at most 1 + 2 * 260 = 521
    // characters. The message must speak of the length, though the count of 00 does not fit the
    // line either.
    const std::string long_line = ":" + std::string(3000, '0') + "\n";
    try {
        kova::flash::read_intel_hex(good + long_line + kEof);
        FAIL() << "read a line of 3000 digits";
    } catch (const ImageError& e) {
        EXPECT_STREQ(e.what(), "line 2: the line is longer than any record");
    }
}

TEST(Srecord, AllAddressWidthsCountAndStart) {
    // The S5 count of 4 covers the S1, S2 and two S3 records but not the S0 header, whose bytes
    // must not turn up as a segment either. The second S3 begins where the first ends, so the two
    // become one segment.
    const std::string text = srec(0, 0, 2, {'h', 'd', 'r'}) + srec(1, 0x1000, 2, {1, 2}) +
                             srec(2, 0x101000, 3, {3}) + srec(3, 0x08000000, 4, {4, 5, 6}) +
                             srec(3, 0x08000003, 4, {7}) + srec(5, 4, 2, {}) +
                             srec(7, 0x08000101, 4, {});
    const Image image = kova::flash::read_srecord(text);
    ASSERT_EQ(image.segments.size(), 3u);
    EXPECT_EQ(image.segments[0], (Segment{0x1000, {1, 2}}));
    EXPECT_EQ(image.segments[1], (Segment{0x101000, {3}}));
    EXPECT_EQ(image.segments[2], (Segment{0x08000000, {4, 5, 6, 7}}));
    EXPECT_EQ(image.start, 0x08000101u);
}

TEST(Srecord, EndingWithTheCountIsComplete) {
    // A count record that agrees with the data ends the file properly without a termination
    // record; there is then no start address to report.
    const Image image = kova::flash::read_srecord(srec(1, 0x10, 2, {1}) + srec(5, 1, 2, {}));
    EXPECT_EQ(image.segments.at(0), (Segment{0x10, {1}}));
    EXPECT_FALSE(image.start);
}

TEST(Srecord, ShortTerminationsGiveTheStart) {
    // S9 carries a 2-byte start address and S8 a 3-byte one.
    EXPECT_EQ(kova::flash::read_srecord(srec(1, 0, 2, {1}) + srec(9, 0x1234, 2, {})).start,
              0x1234u);
    EXPECT_EQ(kova::flash::read_srecord(srec(2, 0, 3, {1}) + srec(8, 0x123456, 3, {})).start,
              0x123456u);
}

TEST(Srecord, FaultsNameTheirLine) {
    const std::string good = srec(1, 0x0000, 2, {1, 2, 3, 4});
    std::string bad_sum = good;
    // Again the low digit of the checksum: EE becomes ED, which is still hex.
    bad_sum[bad_sum.size() - 2] ^= 1;
    const std::string end = srec(9, 0, 2, {});
    struct Case {
        const char* what;
        std::string text;
        std::size_t line;
    };
    const Case cases[] = {
        {"bad checksum", good + bad_sum + end, 2},
        {"reserved S4", good + "S4030000FC\n" + end, 2},
        {"not a record", good + "X1030000FC\n" + end, 2},
        {"count larger than the record", "S1080000010203\n" + end, 1},
        {"count too small for the address", "S1020000FD\n" + end, 1},
        {"wrong record count", good + srec(5, 2, 2, {}) + end, 2},
        {"count record with data", good + srec(5, 1, 2, {7}) + end, 2},
        {"start record with data", good + srec(9, 0, 2, {7}), 2},
        {"text after the termination", good + end + good, 3},
        {"ends with data", good, ~std::size_t{0}},
        {"ends with data after a count", good + srec(5, 1, 2, {}) + good, ~std::size_t{0}},
        {"overlap", good + srec(3, 0x00000003, 4, {9}) + end, 2},
        {"beyond 32 bits", srec(3, 0xFFFFFFFE, 4, {1, 2, 3}) + end, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failing_line(c.text, kova::flash::read_srecord), c.line) << c.what;
    }
}

TEST(ImageFile, FormatByChoiceThenNameThenContent) {
    struct Case {
        ImageSource source;
        std::string content;
        ImageFormat format;
    };
    // A chosen format wins over the ending, the ending over the content, and a given address makes
    // a file without a known ending binary even if it looks like Intel HEX. kAuto as a result
    // means that nothing matched, as with three of the four ELF magic bytes. "\x7F" stands apart
    // from "ELF" because E is a hex digit and would be taken into the escape.
    const Case cases[] = {
        {source("a.hex"), "S1...", ImageFormat::kIntelHex},
        {source("a.S19"), ":00", ImageFormat::kSrecord},
        {source("a.mot"), "", ImageFormat::kSrecord},
        {source("a.bin"), ":00", ImageFormat::kBinary},
        {source("a.img", ImageFormat::kSrecord), ":00", ImageFormat::kSrecord},
        {source("firmware"), "\n:00000001FF", ImageFormat::kIntelHex},
        {source("firmware"), "S00600004844521B", ImageFormat::kSrecord},
        {source("firmware", ImageFormat::kAuto, 0x1000), ":00", ImageFormat::kBinary},
        {source("firmware"),
         "\x7F"
         "ELF",
         ImageFormat::kElf},
        {source("app.ELF"), ":00", ImageFormat::kElf},
        {source("app.axf"), "", ImageFormat::kElf},
        {source("a.hex", ImageFormat::kElf), ":00", ImageFormat::kElf},
        {source("firmware"),
         "\x7F"
         "EL",
         ImageFormat::kAuto},
        {source("firmware"), "MZ\x90", ImageFormat::kAuto},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kova::flash::detect_format(c.source, c.content), c.format) << c.source.path;
    }
}

// Every row's name and endings lead back to that row and to no other, so that a row
// added with a name or an ending another row has cannot take that row's files.
TEST(ImageFormats, EachNameAndEndingTellsItsOwnRow) {
    // Collects the endings of all rows, so that a repeat is found across rows as well as within
    // one.
    std::vector<std::string> seen;
    // The row must be bound by reference: the check below compares its address with that of the
    // row image_format() returns, and a copy would have another address.
    for (const kova::flash::ImageFormatRow& row : kova::flash::image_formats()) {
        EXPECT_EQ(kova::flash::image_format_named(row.name), row.format) << row.name;
        EXPECT_EQ(&kova::flash::image_format(row.format), &row) << row.name;
        EXPECT_NE(row.read, nullptr) << row.name;
        std::string endings(row.endings);
        for (std::size_t at = 0; at < endings.size();) {
            // Endings are separated by single spaces. For ".a .bc" the first pass gives end 2 and
            // moves at to 3; the second finds no space, so min() turns npos into the size 6, and
            // at becomes 7 and ends the loop. Two spaces in a row would give an empty ending,
            // whose ending[0] is NUL and fails the check for the dot.
            const std::size_t end = std::min(endings.find(' ', at), endings.size());
            const std::string ending = endings.substr(at, end - at);
            EXPECT_EQ(ending[0], '.') << row.name;
            std::string upper = "FIRMWARE" + ending;
            for (char& c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            // The directory has an ending of its own, which must not be taken for that of the
            // file.
            EXPECT_EQ(kova::flash::format_by_ending("dir.hex/firmware" + ending), row.format)
                << ending;
            EXPECT_EQ(kova::flash::format_by_ending(upper), row.format) << upper;
            // Checked before the push_back, or each ending would find itself.
            EXPECT_EQ(std::count(seen.begin(), seen.end(), ending), 0) << ending;
            seen.push_back(ending);
            at = end + 1;
        }
    }
    // Neither name has a dot, so "hex" is a file called hex and not an ending.
    EXPECT_EQ(kova::flash::format_by_ending("firmware"), ImageFormat::kAuto);
    EXPECT_EQ(kova::flash::format_by_ending("hex"), ImageFormat::kAuto);
    // Format names match in lower case alone, unlike file endings. "auto" has no row in the table,
    // so a caller that accepts the word must handle it before the lookup.
    EXPECT_EQ(kova::flash::image_format_named("HEX"), std::nullopt);
    EXPECT_EQ(kova::flash::image_format_named("auto"), std::nullopt);
}

// The words the command line and the messages use come from the table.
TEST(ImageFormats, ListsAsMessagesSayThem) {
    EXPECT_EQ(kova::flash::image_format_names(), "bin, hex, srec or elf");
    // Raw binary is missing here because it has no mark in its content to be known by.
    EXPECT_EQ(kova::flash::sniffed_format_titles(), "Intel HEX, S-record or ELF");
}

TEST(ImageFile, RawBinaryGoesWhereTold) {
    // The length 4 is passed because the content holds a NUL, at which a plain literal would be
    // cut short.
    const Image image = kova::flash::parse_image(source("app.bin", ImageFormat::kAuto, 0x08000000),
                                                 std::string("\x01\x02\x00\xFF", 4));
    ASSERT_EQ(image.segments.size(), 1u);
    EXPECT_EQ(image.segments[0], (Segment{0x08000000, {1, 2, 0, 0xFF}}));
}

TEST(ImageFile, WholeFileFaults) {
    struct Case {
        ImageSource source;
        std::string content;
        const char* message;
    };
    // These messages carry no "line N: " in front, as the fault lies in the file as a whole. An
    // address of 0 still counts as given: it is refused for a .hex file and accepted for a .bin,
    // which then fails for being empty. The four ELF magic bytes are enough to choose the ELF
    // reader, which then finds the header cut short.
    const Case cases[] = {
        {source("app.bin"), "abc", "a raw binary image needs --address"},
        {source("app.hex", ImageFormat::kAuto, 0), kEof,
         "--address applies to raw binary images only"},
        {source("app.hex"), kEof, "the image holds no data"},
        {source("app.bin", ImageFormat::kAuto, 0), "", "the image holds no data"},
        {source("app.bin", ImageFormat::kAuto, 0xFFFFFFFF), "ab",
         "data at 0xFFFFFFFF runs beyond the 32-bit address space"},
        {source("app"), "MZ\x90",
         "not Intel HEX, S-record or ELF; for a raw binary give --address"},
        {source("app"),
         "\x7F"
         "ELF",
         "the file ends inside its ELF header"},
        {source("app.hex", ImageFormat::kElf), kEof,
         "not an ELF file: it does not begin with 7F 'E' 'L' 'F'"},
    };
    for (const Case& c : cases) {
        try {
            kova::flash::parse_image(c.source, c.content);
            ADD_FAILURE() << "read " << c.source.path;
        } catch (const ImageError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// A file that cannot be opened is reported with the same type as a bad one, so callers need a
// single catch for both.
TEST(ImageFile, MissingFileIsAnImageError) {
    EXPECT_THROW(kova::flash::load_image(source("/nonexistent/app.hex")), ImageError);
}

}  // namespace

// A board's serial number in its copy of the image: the bytes of each format, the
// places it is refused (outside the image's span, over its data), and the patched
// image as the blocks are cut from it: sorted, joined, never overlapping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/serial_patch.h"

namespace {

using namespace kova::flash;

using Bytes = std::vector<std::uint8_t>;

SerialOptions format(const std::string& text, std::uint32_t address = 0) {
    auto serial = parse_serial_format(text);
    EXPECT_TRUE(serial) << text;
    SerialOptions s = serial.value_or(SerialOptions{});
    s.address = address;
    return s;
}

// Two segments with a gap of 8 bytes between them: 0x100..0x107 and 0x110..0x117.
Image two_segments() {
    Image image;
    image.segments.push_back({0x100, Bytes(8, 0xAA)});
    image.segments.push_back({0x110, Bytes(8, 0xBB)});
    return image;
}

TEST(SerialPatch, EachFormatSpellsTheNumber) {
    struct Case {
        const char* format;
        std::uint64_t number;
        Bytes bytes;
    };
    const Case cases[] = {
        {"u32le", 0x12345678, {0x78, 0x56, 0x34, 0x12}},
        {"u32be", 0x12345678, {0x12, 0x34, 0x56, 0x78}},
        {"u32le", 0, {0, 0, 0, 0}},
        {"u32be", 0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"ascii:6", 4711, {'0', '0', '4', '7', '1', '1'}},
        {"ascii:1", 9, {'9'}},
        {"ascii:3", 0, {'0', '0', '0'}},
        {"ascii:20", 18446744073709551615ull, {'1', '8', '4', '4', '6', '7', '4', '4', '0', '7',
                                               '3', '7', '0', '9', '5', '5', '1', '6', '1', '5'}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(serial_bytes(format(c.format), c.number), c.bytes) << c.format << " " << c.number;
    }
}

TEST(SerialPatch, FormatsAndTheirLimits) {
    struct Case {
        const char* format;
        bool valid;
        std::uint64_t limit;
    };
    const Case cases[] = {
        {"u32le", true, 0xFFFFFFFF},
        {"u32be", true, 0xFFFFFFFF},
        {"ascii:1", true, 9},
        {"ascii:4", true, 9999},
        {"ascii:19", true, 9999999999999999999ull},
        {"ascii:20", true, UINT64_MAX},
        {"ascii:0", false, 0},
        {"ascii:21", false, 0},
        {"ascii:", false, 0},
        {"ascii:0x4", false, 0},
        {"ascii4", false, 0},
        {"u32", false, 0},
        {"U32LE", false, 0},
        {"u16le", false, 0},
    };
    for (const Case& c : cases) {
        const auto serial = parse_serial_format(c.format);
        EXPECT_EQ(serial.has_value(), c.valid) << c.format;
        if (serial) {
            EXPECT_EQ(serial_limit(*serial), c.limit) << c.format;
        }
    }
}

TEST(SerialPatch, RefusedOutsideTheSpanOrOverDataUnlessAsked) {
    struct Case {
        const char* format;
        std::uint32_t address;
        bool over_data;
        const char* refusal;  // part of the reason; empty: accepted
    };
    const Case cases[] = {
        {"u32le", 0x108, false, ""},    // in the gap exactly
        {"ascii:8", 0x108, false, ""},  // the whole gap
        {"u32le", 0xFC, false, "not all within the image's span, 0x00000100 to 0x00000117"},
        {"u32le", 0xFD, true, "not all within the image's span"},   // one byte before the start
        {"u32le", 0x115, true, "not all within the image's span"},  // one byte past the end
        {"u32le", 0x114, true, ""},                                 // the last four bytes
        {"u32le", 0x105, false, "overlap the image's data at 0x00000105"},
        {"ascii:9", 0x108, false, "overlap the image's data at 0x00000110"},
        {"u32le", 0x10E, false, "overlap the image's data at 0x00000110"},
        {"u32le", 0x105, true, ""},
        {"u32be", 0x100, true, ""},
        {"u32le", 0xFFFFFFFC, true, "not all within the image's span"},
    };
    for (const Case& c : cases) {
        SerialOptions serial = format(c.format, c.address);
        serial.over_data = c.over_data;
        const auto why = serial_misplaced(two_segments(), serial);
        const std::string name = std::string(c.format) + " at " + std::to_string(c.address);
        if (std::string(c.refusal).empty()) {
            EXPECT_FALSE(why) << name << ": " << why.value_or("");
        } else {
            ASSERT_TRUE(why) << name;
            EXPECT_NE(why->find(c.refusal), std::string::npos) << name << ": " << *why;
        }
    }
}

TEST(SerialPatch, PatchedImageKeepsItsSegmentsSortedAndApart) {
    struct Case {
        const char* name;
        std::uint32_t address;
        Bytes bytes;
        std::vector<Segment> segments;
    };
    const Bytes a(8, 0xAA), b(8, 0xBB);
    const auto with = [](Bytes bytes, std::size_t at, Bytes put) {
        std::copy(put.begin(), put.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        return bytes;
    };
    Bytes filled = a;
    filled.insert(filled.end(), 8, 7);
    filled.insert(filled.end(), b.begin(), b.end());
    const Case cases[] = {
        {"in the gap's middle", 0x10A, {1, 2}, {{0x100, a}, {0x10A, {1, 2}}, {0x110, b}}},
        {"touching the first",
         0x108,
         {1, 2},
         {{0x100, with(Bytes(10, 0xAA), 8, {1, 2})}, {0x110, b}}},
        {"touching the second",
         0x10E,
         {1, 2},
         {{0x100, a}, {0x10E, {1, 2, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB}}}},
        {"filling the gap", 0x108, Bytes(8, 7), {{0x100, filled}}},
        {"over data and into the gap",
         0x106,
         {1, 2, 3, 4},
         {{0x100, with(Bytes(10, 0xAA), 6, {1, 2, 3, 4})}, {0x110, b}}},
        {"over data and into the next",
         0x10F,
         {1, 2},
         {{0x100, a}, {0x10F, {1, 2, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB}}}},
    };
    for (const Case& c : cases) {
        Image image = two_segments();
        image.start = 0x101;
        const Image patched = with_serial(image, c.address, c.bytes);
        EXPECT_EQ(patched.segments, c.segments) << c.name;
        EXPECT_EQ(patched.start, image.start) << c.name;
    }
}

}  // namespace

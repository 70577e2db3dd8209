// Frames as text, in the syntax of cansend and the log lines of candump.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "can/frame_filter.h"
#include "common/can_text.h"

namespace {

using kova::common::format_frame;
using kova::common::parse_frame;
using Bytes = std::vector<std::uint8_t>;

// The number of identifier digits picks the format, not the value: "00000010" is extended although
// 0x10 would fit in 11 bits. Hex digits may be in either case, and dots may separate the bytes.
TEST(CanText, ParsesWhatCansendTakes) {
    struct Case {
        const char* text;
        std::uint32_t id;
        std::uint8_t format;   // 1: extended
        std::uint8_t request;  // 1: remote
        Bytes data;
    };
    const Case cases[] = {
        {"123#DEADBEEF", 0x123, 0, 0, {0xDE, 0xAD, 0xBE, 0xEF}},
        {"7ff#", 0x7FF, 0, 0, {}},
        {"12345678#11.22.33", 0x12345678, 1, 0, {0x11, 0x22, 0x33}},
        {"1FFFFFFF#0011223344556677",
         0x1FFFFFFF,
         1,
         0,
         {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}},
        {"00000010#aB", 0x10, 1, 0, {0xAB}},
    };
    for (const Case& c : cases) {
        const CANMessage m = parse_frame(c.text);
        EXPECT_EQ(m.ID, c.id) << c.text;
        EXPECT_EQ(m.Format, c.format) << c.text;
        EXPECT_EQ(m.Request, c.request) << c.text;
        EXPECT_EQ(m.Kind, 0) << c.text;
        // Stops on a wrong length before DataLen is used to read from Data.
        ASSERT_EQ(m.DataLen, c.data.size()) << c.text;
        EXPECT_EQ(Bytes(m.Data, m.Data + m.DataLen), c.data) << c.text;
        // Bytes past the length must be zero, so a short frame carries nothing left over.
        for (std::size_t i = m.DataLen; i < 8; ++i) EXPECT_EQ(m.Data[i], 0) << c.text;
    }
}

TEST(CanText, RemoteFramesWithAndWithoutLength) {
    // R without a digit means length 0, and a digit after it is the length; no data follows either
    // way.
    CANMessage m = parse_frame("123#R");
    EXPECT_EQ(m.Request, 1);
    EXPECT_EQ(m.DataLen, 0);
    m = parse_frame("12345678#R8");
    EXPECT_EQ(m.Request, 1);
    EXPECT_EQ(m.DataLen, 8);
}

TEST(CanText, RefusesWhatCansendRefuses) {
    // Identifiers need exactly three or eight digits and must fit their format, so "800" is
    // refused with three digits but would be in range with eight. Data must be whole bytes, eight
    // at most, and a remote length ends at 8.
    for (const char* text :
         {"123", "12#00", "1234#00", "800#00", "20000000#00", "123#0", "123#0G",
          "123#001122334455667788", "123##0", "123#R9", "123#Rx", "xyz#00", "#00"}) {
        EXPECT_THROW(parse_frame(text), std::invalid_argument) << text;
    }
}

TEST(CanText, FormatsBackToTheSameText) {
    // Texts listed here must already be in the formatter's own form: upper case, no dots, and no
    // digit for a remote length of 0. "7ff#" parses too but would come back as "7FF#".
    for (const char* text :
         {"123#DEADBEEF", "7FF#", "12345678#1122334455667788", "123#R", "00000123#R3", "000#00"}) {
        EXPECT_EQ(format_frame(parse_frame(text)), text);
    }
}

TEST(CanText, ReceivedFramesWithOddLengthsStayInside) {
    CANMessage m{};
    m.ID = 0x21;
    m.Format = 1;
    // The length is cut to the eight bytes Data holds, which gives 16 hex digits.
    m.DataLen = 200;  // from the adapter: never read past Data
    std::memset(m.Data, 0xAB, sizeof m.Data);
    EXPECT_EQ(format_frame(m), "00000021#ABABABABABABABAB");
}

TEST(CanText, LogLineIsCandumpsFormat) {
    const CANMessage m = parse_frame("123#0102");
    // Microseconds become seconds with six padded decimals: 5 gives 0.000005. The seconds
    // themselves are not padded.
    EXPECT_EQ(kova::common::format_log_line(1700000000123456ull, "COM5", m),
              "(1700000000.123456) COM5 123#0102");
    EXPECT_EQ(kova::common::format_log_line(5, "COM1003", m), "(0.000005) COM1003 123#0102");
}

}  // namespace

// Receive filters as candump takes them, against standard, extended and remote frames.
TEST(FrameFilter, PassesWhatCandumpWould) {
    using kova::flash::FrameFilter;
    using kova::flash::parse_filter;
    // standard, extended and remote share the identifier 0x123 and differ only in their flags;
    // other differs only in its identifier.
    const CANMessage standard = parse_frame("123#00");
    const CANMessage other = parse_frame("124#00");
    const CANMessage extended = parse_frame("00000123#00");
    const CANMessage remote = parse_frame("123#R");
    struct Case {
        std::vector<const char*> filters;
        bool standard, other, extended, remote;
    };
    // A filter compares the masked bits of frame and value, and ~ turns its result round. Above
    // the identifier, 80000000 marks an extended frame and 40000000 a remote one: DFFFFFFF tests
    // both, 9FFFFFFF only the extended bit. With 120:7F0, 123 and 124 both reduce to 120. Filters
    // are joined by "or", so two inverted ones pass everything here, since no identifier equals
    // both 123 and 124. An empty list passes all.
    const Case cases[] = {
        {{}, true, true, true, true},
        {{"123:7FF"}, true, false, true, true},              // the flags are not in the mask
        {{"123:C00007FF"}, true, false, false, false},       // standard data frames only
        {{"00000123:DFFFFFFF"}, false, false, true, false},  // 8 digits: extended
        {{"123~7FF"}, false, true, false, false},
        {{"120:7F0"}, true, true, true, true},
        {{"124:7FF", "00000123:9FFFFFFF"}, false, true, true, false},  // any one passes
        {{"123~7FF", "124~7FF"}, true, true, true, true},
    };
    for (const Case& c : cases) {
        std::vector<FrameFilter> filters;
        for (const char* f : c.filters) filters.push_back(parse_filter(f));
        SCOPED_TRACE(
            testing::PrintToString(std::vector<std::string>(c.filters.begin(), c.filters.end())));
        EXPECT_EQ(passes(filters, standard), c.standard);
        EXPECT_EQ(passes(filters, other), c.other);
        EXPECT_EQ(passes(filters, extended), c.extended);
        EXPECT_EQ(passes(filters, remote), c.remote);
    }
    // Both halves must be present, hex to their last character and, for the identifier, no longer
    // than eight digits.
    for (const char* bad : {"123", ":7FF", "123:", "123456789:1", "12G:7FF", "123:7FFx"}) {
        EXPECT_THROW(parse_filter(bad), std::invalid_argument) << bad;
    }
}

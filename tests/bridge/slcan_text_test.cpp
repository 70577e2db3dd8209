// SLCAN commands in, frames out, by table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/slcan_text.h"

namespace kova::bridge::slcan {
namespace {

using Kind = Command::Kind;

// Lines are given without their carriage return, as parse expects them. Letters are
// case-sensitive, and S and Z take exactly one digit, so "S10" is bad although "S1" is a prefix of
// it.
TEST(SlcanText, CommandsWithoutFrames) {
    struct Case {
        const char* line;
        Kind kind;
        // Rows that leave these two out expect 0 and false, so the checks below also prove that a
        // refused "S9" or a plain "O" leaves no bitrate or switch behind.
        std::uint32_t bitrate = 0;
        bool on = false;
    };
    const Case cases[] = {
        {"O", Kind::open},
        {"L", Kind::listen},
        {"C", Kind::close},
        {"V", Kind::version},
        {"N", Kind::serial},
        {"F", Kind::flags},
        {"", Kind::none},
        {"S0", Kind::bitrate, 10000},
        {"S4", Kind::bitrate, 125000},
        {"S6", Kind::bitrate, 500000},
        {"S7", Kind::bitrate, 800000},
        {"S8", Kind::bitrate, 1000000},
        {"Z1", Kind::timestamps, 0, true},
        {"Z0", Kind::timestamps, 0, false},
        {"S9", Kind::bad},
        {"S", Kind::bad},
        {"S10", Kind::bad},
        {"Z2", Kind::bad},
        {"Z", Kind::bad},
        {"OO", Kind::bad},
        {"o", Kind::bad},
        {"X", Kind::bad},
        {"s031C", Kind::bad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Command got = parse(c.line);
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(got.bitrate, c.bitrate);
        EXPECT_EQ(got.on, c.on);
    }
}

struct FrameCase {
    const char* line;
    std::uint32_t id;
    bool extended;
    bool remote;
    std::vector<std::uint8_t> data;  // length for remote frames: its size
};

// A line is the type letter, three identifier digits (t, r) or eight (T, R), one length digit,
// then two digits per data byte. "t1232DEAD" is identifier 123, length 2, bytes DE AD;
// "R000000420" is identifier 00000042 with length 0. Remote frames carry a length but no bytes.
const FrameCase kFrames[] = {
    {"t1232DEAD", 0x123, false, false, {0xDE, 0xAD}},
    {"t7FF0", 0x7FF, false, false, {}},
    {"T1FFFFFFF80102030405060708", 0x1FFFFFFF, true, false, {1, 2, 3, 4, 5, 6, 7, 8}},
    {"T0000001E0", 0x1E, true, false, {}},
    {"r1003", 0x100, false, true, {0, 0, 0}},
    {"R000000420", 0x42, true, true, {}},
};

TEST(SlcanText, FramesBothWays) {
    for (const FrameCase& c : kFrames) {
        SCOPED_TRACE(c.line);
        const Command got = parse(c.line);
        ASSERT_EQ(got.kind, Kind::frame);
        EXPECT_EQ(std::uint32_t{got.frame.ID}, c.id);
        EXPECT_EQ(got.frame.Format, c.extended ? 1 : 0);
        EXPECT_EQ(got.frame.Request, c.remote ? 1 : 0);
        // Stops here on a wrong length, since the range built below runs for c.data.size() bytes
        // from Data.
        ASSERT_EQ(got.frame.DataLen, c.data.size());
        if (!c.remote) {
            EXPECT_EQ(std::vector<std::uint8_t>(got.frame.Data, got.frame.Data + c.data.size()),
                      c.data);
        }
        // The round trip adds the carriage return that parse was not given. Without a timestamp
        // nothing stands between the data and that return.
        EXPECT_EQ(frame_text(got.frame, std::nullopt), std::string(c.line) + "\r");
    }
}

TEST(SlcanText, BadFramesAreRefused) {
    // Each row breaks the layout somewhere: "t1239" and "T000000019" claim nine bytes, "t1232DEA"
    // ends in half a byte, "t8001AA" exceeds 11 bits, and "r1001AA" gives a remote frame data.
    const char* bad[] = {
        "t",           "t123",    "t12",      "t1239",   "t1232DEA",
        "t1232DEADBE", "t8001AA", "t12G1AA",  "t1231GG", "T2000000000",
        "T1234567",    "r1001AA", "R0000004", "t123-",   "T000000019",
    };
    for (const char* line : bad) {
        SCOPED_TRACE(line);
        EXPECT_EQ(parse(line).kind, Kind::bad);
    }
}

TEST(SlcanText, TimestampsAreMillisecondsWithinTheMinute) {
    CANMessage m{};
    m.ID = 0x10;
    m.DataLen = 1;
    m.Data[0] = 0x5A;
    // A time of 0 is still a timestamp and prints as four digits after the data; only nullopt
    // leaves it out.
    EXPECT_EQ(frame_text(m, 0u), "t01015A0000\r");
    EXPECT_EQ(frame_text(m, 59999u), "t01015AEA5F\r");
    // The count wraps at 60000, not at the 65536 that four hex digits could hold: 59999 is EA5F,
    // and 60010 becomes 10, or 000A.
    EXPECT_EQ(frame_text(m, 60000u + 10u), "t01015A000A\r");
}

}  // namespace
}  // namespace kova::bridge::slcan

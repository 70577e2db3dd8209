// The socketcand messages: what a client may send, what it is answered, and the frame
// text exactly as python-can's client cuts it apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "text/socketcand_text.h"

namespace kova::bridge::socketcand {
namespace {

CANMessage frame(std::uint32_t id, bool extended, std::vector<std::uint8_t> data,
                 bool remote = false) {
    CANMessage m{};
    m.ID = id;
    m.Format = extended ? 1 : 0;
    m.Request = remote ? 1 : 0;
    m.DataLen = static_cast<std::uint8_t>(data.size());
    std::copy(data.begin(), data.end(), m.Data);
    return m;
}

struct SendCase {
    const char* text;  // as the splitter hands it on: up to, not with, the '>'
    bool all_extended;
    std::uint32_t id;
    bool extended;
    bool remote;
    std::vector<std::uint8_t> data;
};

TEST(SocketcandText, SendBecomesTheFrameItNames) {
    const SendCase cases[] = {
        {"< send 123 2 11 22 ", false, 0x123, false, false, {0x11, 0x22}},
        {"< send 7FF 0 ", false, 0x7FF, false, false, {}},
        // More than three digits, or above 11 bits: a 29-bit identifier.
        {"< send 0123 1 ab ", false, 0x123, true, false, {0xAB}},
        {"< send 800 1 1 ", false, 0x800, true, false, {0x01}},
        {"< send 1FFFFFFF 8 1 2 3 4 5 6 7 8 ",
         false,
         0x1FFFFFFF,
         true,
         false,
         {1, 2, 3, 4, 5, 6, 7, 8}},
        // python-can writes 0x14 with extended set as "14": --extended keeps it 29-bit.
        {"< send 14 0 ", true, 0x14, true, false, {}},
        {"< send 14 0 ", false, 0x14, false, false, {}},
        {"\r\n< send 5 3 R ", false, 0x5, false, true, {0, 0, 0}},
        {"<send 1 1 ff", false, 0x1, false, false, {0xFF}},
    };
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.text);
        const Message m = parse(c.text, c.all_extended);
        ASSERT_EQ(m.kind, Message::Kind::send) << m.error;
        EXPECT_EQ(std::uint32_t{m.frame.ID}, c.id);
        EXPECT_EQ(m.frame.Format, c.extended ? 1 : 0);
        EXPECT_EQ(m.frame.Request, c.remote ? 1 : 0);
        ASSERT_EQ(m.frame.DataLen, c.data.size());
        if (!c.remote) {
            EXPECT_EQ(std::vector<std::uint8_t>(m.frame.Data, m.frame.Data + m.frame.DataLen),
                      c.data);
        }
    }
}

TEST(SocketcandText, WhatIsNotAMessageIsAnError) {
    const char* bad[] = {
        "",
        "send 1 0 ",            // no '<'
        "junk < send 1 0 ",     // text before it
        "< ",                   // no command
        "< frobnicate ",        // unknown
        "< send ",              // no identifier
        "< send 1 ",            // no length
        "< send 20000000 0 ",   // above 29 bits
        "< send 123456789 0 ",  // nine digits
        "< send 12G 0 ",        // not hex
        "< send 1 9 1 2 3 4 5 6 7 8 9 ",
        "< send 1 2 11 ",     // fewer bytes than the length
        "< send 1 1 11 22 ",  // more
        "< send 1 1 123 ",    // a byte of three digits
        "< send 1 10 ",       // a length of two digits
        "< open ",            // open needs the bus
        "< open can0 can1 ",
        "< rawmode now ",
        "< echo 1 ",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        const Message m = parse(text, false);
        EXPECT_EQ(m.kind, Message::Kind::bad);
        EXPECT_FALSE(m.error.empty());
    }
}

TEST(SocketcandText, TheOtherCommands) {
    EXPECT_EQ(parse("< open can0 ", false).kind, Message::Kind::open);
    EXPECT_EQ(parse("< open vcan7 ", false).bus, "vcan7");
    EXPECT_EQ(parse("< rawmode ", false).kind, Message::Kind::rawmode);
    EXPECT_EQ(parse("  < echo ", false).kind, Message::Kind::echo);
}

TEST(SocketcandText, FramesAsTheClientsReadThem) {
    struct Case {
        CANMessage frame;
        std::uint64_t micros;
        const char* text;
    };
    const Case cases[] = {
        {frame(0x123, false, {0xDE, 0xAD, 0xBE, 0xEF}), 1700000000123456ull,
         "\n< frame 123 1700000000.123456 DEADBEEF >"},
        {frame(0x1E, true, {0, 1, 0, 0, 0, 4, 0, 0}), 5000001ull,
         "\n< frame 0000001E 5.000001 0001000000040000 >"},
        // No data: an empty run between two spaces, so that it is still the third field.
        {frame(0x7FF, false, {}), 0ull, "\n< frame 7FF 0.000000  >"},
        {frame(0x42, true, {0, 0}, true), 12ull, "\n< frame 00000042 0.000012  >"},
        // Bits above the identifier's width never reach the text.
        {frame(0xFFFFF800, false, {0x01}), 1ull, "\n< frame 000 0.000001 01 >"},
    };
    for (const Case& c : cases) EXPECT_EQ(frame_text(c.frame, c.micros), c.text);
}

TEST(SocketcandText, TheAnswers) {
    EXPECT_EQ(error_text("no such bus"), "< error no such bus >");
    EXPECT_EQ(kHi, "< hi >");
    EXPECT_EQ(kOk, "< ok >");
}

}  // namespace
}  // namespace kova::bridge::socketcand

// The splitter, the outbox and the allow list: what stands between a bad or slow client
// and the others.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/allow_list.h"
#include "text/outbox.h"
#include "text/splitter.h"

namespace kova::bridge {
namespace {

// Feeds the chunks in order and stops at the first one that feed refuses, so fits speaks for the
// last chunk fed and later chunks never reach the splitter. Messages handed out before the refusal
// stay in the result. The splitter keeps its state between calls, so a test can leave half a
// message in one call and finish it in the next.
std::vector<std::string> split_all(Splitter& s, const std::vector<std::string>& chunks,
                                   bool& fits) {
    std::vector<std::string> out;
    fits = true;
    for (const std::string& chunk : chunks) {
        fits = s.feed(chunk, [&](std::string_view m) { out.emplace_back(m); });
        if (!fits) break;
    }
    return out;
}

TEST(Splitter, MessagesCutAnywhereComeOutWhole) {
    Splitter s('>', 16);
    bool fits = false;
    // "< a" waits for the " >" that opens the next chunk, and the empty chunk changes nothing. "<
    // d" has no terminator yet, so it is held back until the second call brings one.
    const auto out = split_all(s, {"< a", " >< b >", "", "<", " c >< d"}, fits);
    EXPECT_TRUE(fits);
    EXPECT_EQ(out, (std::vector<std::string>{"< a ", "< b ", "< c "}));
    const auto rest = split_all(s, {" >"}, fits);
    EXPECT_EQ(rest, (std::vector<std::string>{"< d "}));
}

TEST(Splitter, AMessageAtTheBoundFitsOneMoreDoesNot) {
    // The bound leaves out the terminator: "abcd\r" is five bytes and still fits a bound of 4.
    Splitter at('\r', 4);
    bool fits = false;
    EXPECT_EQ(split_all(at, {"abcd\r"}, fits), (std::vector<std::string>{"abcd"}));
    EXPECT_TRUE(fits);
    Splitter over('\r', 4);
    // One chunk can both deliver and fail: "ab" is complete and comes out, then "abcde" passes the
    // bound at its fifth byte.
    EXPECT_TRUE(split_all(over, {"ab\rabcde"}, fits).size() == 1);
    EXPECT_FALSE(fits);
    // The rest of the over-long message is dropped up to its terminator, then all is well.
    EXPECT_EQ(split_all(over, {"fgh", "ij\rok\r"}, fits), (std::vector<std::string>{"ok"}));
    EXPECT_TRUE(fits);
}

TEST(Outbox, FramesPastTheBoundAreDropped) {
    // Room for two frames, and for 100 bytes of answers counted apart: a1 gets in while the frames
    // are full, and f4 is still refused after it.
    Outbox box(2, 100);
    EXPECT_TRUE(box.push_frame("f1"));
    EXPECT_TRUE(box.push_frame("f2"));
    EXPECT_FALSE(box.push_frame("f3"));
    EXPECT_TRUE(box.push_answer("a1"));
    EXPECT_FALSE(box.push_frame("f4"));
    EXPECT_EQ(box.dropped(), 2u);
    // Reading the unreported drops clears them, while dropped() keeps the running total.
    EXPECT_EQ(box.take_unreported_drops(), 2u);
    EXPECT_EQ(box.take_unreported_drops(), 0u);
    EXPECT_EQ(box.take(), "f1f2a1");
    // Once taken, the room is there again; the count of drops stays.
    EXPECT_TRUE(box.push_frame("f5"));
    EXPECT_EQ(box.take(), "f5");
    EXPECT_EQ(box.take(), "");
    EXPECT_EQ(box.dropped(), 2u);
}

TEST(Outbox, AnswersPastTheirBoundAreRefusedNotCountedAsFrames) {
    // The answers' bound is in bytes: "abc" and "def" fill all six, so one more byte is refused.
    // Taking the text frees them, and "ghijkl" then fits exactly.
    Outbox box(1, 6);
    EXPECT_TRUE(box.push_answer("abc"));
    EXPECT_TRUE(box.push_answer("def"));
    EXPECT_FALSE(box.push_answer("g"));
    EXPECT_TRUE(box.push_frame("f"));  // frames have their own bound
    // Text leaves in the order it was pushed: here the answers lead, in the test above the frames
    // do.
    EXPECT_EQ(box.take(), "abcdeff");
    EXPECT_TRUE(box.push_answer("ghijkl"));
    EXPECT_EQ(box.dropped(), 0u);
}

TEST(AllowList, Networks) {
    struct Case {
        const char* network;
        const char* address;
        bool in;
    };
    // Reads a plain address as a network without a prefix. The result is dereferenced unchecked,
    // so the text must parse.
    const auto v4 = [](const char* text) { return parse_network(text)->address; };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"127.0.0.0/8", "127.255.1.2", true},
        {"10.1.2.0/24", "10.1.2.255", true},
        {"10.1.2.0/24", "10.1.3.0", false},
        {"10.1.2.77/24", "10.1.2.1", true},
        {"0.0.0.0/0", "203.0.113.9", true},
        {"192.168.0.0/16", "192.169.0.1", false},
        {"192.168.1.128/25", "192.168.1.127", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.network) + " " + c.address);
        const auto network = parse_network(c.network);
        ASSERT_TRUE(network);
        EXPECT_EQ(allowed({*network}, v4(c.address)), c.in);
    }
    // An empty list lets everyone in.
    EXPECT_TRUE(allowed({}, v4("8.8.8.8")));
}

TEST(AllowList, WhatIsNotANetwork) {
    const char* bad[] = {"",         "127.0.0",     "127.0.0.1.1", "256.0.0.1", "1.2.3.4/33",
                         "1.2.3.4/", "1.2.3.4/-1",  "a.b.c.d",     "::1",       "1..2.3",
                         "1.2.3.4 ", "01234.0.0.1", "1.2.3.4/8x"};
    for (const char* text : bad) EXPECT_FALSE(parse_network(text)) << text;
}

}  // namespace
}  // namespace kova::bridge

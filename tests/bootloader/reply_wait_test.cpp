// The reply wait on a fake clock: its polls on a silent line, a busy bus that no
// longer ends it early, and time-outs near the 32-bit limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bootloader/reply_wait.h"
#include "fake_boot_link.h"

namespace {

using kova::bootloader::Bound;
using kova::bootloader::CommandTable;
using kova::bootloader::table_from_bytes;
using kova::bootloader::WaitReply;
using kova::test::FakeBootLink;
using kova::test::kCodes;
using kova::test::kFail;
using kova::test::kOk;
using kova::test::node_frame;
using kova::test::Op;

const CommandTable kTable = table_from_bytes(kCodes);
constexpr std::uint16_t kNode = 2;

// A wait in which every frame may be the verdict.
kova::bootloader::Reply wait(FakeBootLink& link, std::uint32_t timeout, Bound bound) {
    kova::bootloader::ReplyLedger ledger;
    return WaitReply(link, kTable, kNode, timeout, bound, {}, ledger);
}

struct SilentCase {
    std::uint32_t timeout;
    Bound bound;
    int polls;
};

TEST(ReplyWait, PollsASilentLineInTenMillisecondSteps) {
    const SilentCase cases[] = {
        {0, Bound::kExclusive, 1},      {0, Bound::kInclusive, 1},
        {5, Bound::kExclusive, 1},      {5, Bound::kInclusive, 1},
        {10, Bound::kExclusive, 1},     {10, Bound::kInclusive, 2},
        {11, Bound::kExclusive, 2},     {11, Bound::kInclusive, 2},
        {19, Bound::kInclusive, 2},     {100, Bound::kExclusive, 10},
        {100, Bound::kInclusive, 11},   {1000, Bound::kExclusive, 100},
        {1000, Bound::kInclusive, 101},
    };
    for (const SilentCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.timeout << (c.bound == Bound::kExclusive ? " exclusive" : " inclusive"));
        FakeBootLink link;
        EXPECT_EQ(wait(link, c.timeout, c.bound).result, KOVA_ERR_TIMEOUT);
        EXPECT_EQ(link.count(Op::kPoll), c.polls);
        for (const kova::test::Step& s : link.steps) EXPECT_EQ(s.arg, 10u);
        EXPECT_EQ(link.now_ns, c.polls * 10 * kova::test::kNsPerMs);
    }
}

TEST(ReplyWait, TheFirstPollSeesAFrameAlreadyWaiting) {
    FakeBootLink link;
    link.pending(node_frame(kNode, kOk, {1, 2}));
    const kova::bootloader::Reply reply = wait(link, 0, Bound::kExclusive);
    EXPECT_EQ(reply.result, KOVA_OK);
    EXPECT_EQ(reply.frame.Data[1], 2);
    EXPECT_EQ(link.count(Op::kPoll), 1);
}

CANMessage remote(CANMessage m) {
    m.Request = 1;
    return m;
}
CANMessage standard(CANMessage m) {
    m.Format = 0;
    return m;
}

struct LookalikeCase {
    const char* name;
    CANMessage lookalike;
};

// Every command goes out as an extended data frame, and so does every reply: a remote
// or standard-format frame with the reply's identifier is another device's.
TEST(ReplyWait, OnlyAnExtendedDataFrameIsAReply) {
    const LookalikeCase cases[] = {
        {"remote ReplyOk", remote(node_frame(kNode, kOk))},
        {"standard-format ReplyOk", standard(node_frame(kNode, kOk))},
        {"remote standard-format ReplyOk", remote(standard(node_frame(kNode, kOk)))},
        {"remote ReplyFail", remote(node_frame(kNode, kFail))},
        {"standard-format ReplyFail", standard(node_frame(kNode, kFail))},
    };
    for (const LookalikeCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBootLink link;
        link.arrive_at_ms(5, c.lookalike);
        EXPECT_EQ(wait(link, 100, Bound::kExclusive).result, KOVA_ERR_TIMEOUT);
        link.forget();
        link.arrive_at_ms(link.now_ms() + 5, c.lookalike);
        link.arrive_at_ms(link.now_ms() + 6, node_frame(kNode, kFail));
        EXPECT_EQ(wait(link, 100, Bound::kExclusive).result, KOVA_ERR_NODE);
    }
}

TEST(ReplyWait, AFailedPortEndsTheWaitAtOnce) {
    for (const Bound bound : {Bound::kExclusive, Bound::kInclusive}) {
        FakeBootLink link;
        link.port_fails_at_ns = 25 * kova::test::kNsPerMs;
        EXPECT_EQ(wait(link, 10000, bound).result, KOVA_ERR_FAILED);
        EXPECT_DOUBLE_EQ(link.now_ms(), 25.0);
    }
}

struct BusyCase {
    std::uint64_t period_ms;
    Bound bound;
};

// Another node talks every period_ms; the wait must still last its whole time.
TEST(ReplyWait, ABusyBusDoesNotEndTheWaitEarly) {
    const BusyCase cases[] = {{1, Bound::kExclusive},
                              {1, Bound::kInclusive},
                              {3, Bound::kExclusive},
                              {9, Bound::kInclusive}};
    for (const BusyCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "every " << c.period_ms << " ms");
        FakeBootLink link;
        for (std::uint64_t t = c.period_ms; t <= 3000; t += c.period_ms) {
            link.arrive_at_ms(t, node_frame(7, kOk));
        }
        EXPECT_EQ(wait(link, 1000, c.bound).result, KOVA_ERR_TIMEOUT);
        EXPECT_GE(link.now_ms(), 1000.0);
        EXPECT_LE(link.now_ms(), 1000.0 + c.period_ms + 10);
        EXPECT_GE(link.count(Op::kPoll), static_cast<int>(1000 / c.period_ms));
    }
}

TEST(ReplyWait, FindsTheReplyLateInAWaitOnABusyBus) {
    for (std::uint32_t code : {kOk, kFail}) {
        FakeBootLink link;
        for (std::uint64_t t = 1; t <= 3000; ++t) link.arrive_at_ms(t, node_frame(7, kOk));
        link.arrive_at_ms(950, node_frame(kNode, code));
        const std::int32_t expected = code == kOk ? KOVA_OK : KOVA_ERR_NODE;
        EXPECT_EQ(wait(link, 1000, Bound::kExclusive).result, expected);
        EXPECT_DOUBLE_EQ(link.now_ms(), 950.0);
    }
}

struct HugeCase {
    const char* name;
    std::uint32_t timeout;
    Bound bound;
    std::uint64_t stall_ms;  // the first poll is held up this long by another node's frame
    bool reply_after;        // the node's ReplyOk comes 5 ms after the stall
    std::int32_t result;
    int polls;
};

TEST(ReplyWait, CountsTimeOutsNearTheLimitWithoutWrappingOrEndingEarly) {
    const HugeCase cases[] = {
        {"past the limit after one more step", 0xFFFFFFFF, Bound::kExclusive, 0xFFFFFFFA, false,
         KOVA_ERR_TIMEOUT, 2},
        {"two more steps to pass the limit", 0xFFFFFFFF, Bound::kInclusive, 0xFFFFFFF0, false,
         KOVA_ERR_TIMEOUT, 3},
        {"reaching the limit ends an exclusive wait", 0xFFFFFFFF, Bound::kExclusive, 0xFFFFFFF5,
         false, KOVA_ERR_TIMEOUT, 2},
        {"reaching the limit goes on with an inclusive one", 0xFFFFFFFF, Bound::kInclusive,
         0xFFFFFFF5, false, KOVA_ERR_TIMEOUT, 3},
        {"a reply just before the limit", 0xFFFFFFFF, Bound::kExclusive, 0xFFFFFFF0, true, KOVA_OK,
         2},
        {"a reply near the largest limit but one", 0xFFFFFFFE, Bound::kInclusive, 0xFFFFFFF0, true,
         KOVA_OK, 2},
    };
    for (const HugeCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBootLink link;
        link.stall_next_poll_ms(c.stall_ms, node_frame(7, kOk));
        if (c.reply_after) link.arrive_at_ms(c.stall_ms + 5, node_frame(kNode, kOk));
        EXPECT_EQ(wait(link, c.timeout, c.bound).result, c.result);
        EXPECT_EQ(link.count(Op::kPoll), c.polls);
    }
}

struct MarkCase {
    const char* name;
    std::vector<std::uint32_t> before;  // reply codes queued before the command went out
    std::uint32_t after;                // the code that comes after it
    std::int32_t result;
};

// Frames that came before the command was on the line answer earlier commands, however
// late the wait takes them: the verdict is the first reply that came after.
TEST(ReplyWait, OnlyAFrameThatCameAfterTheMarkIsTheVerdict) {
    const MarkCase cases[] = {
        {"a ReplyOk before a ReplyFail", {kOk}, kFail, KOVA_ERR_NODE},
        {"copies of a ReplyOk before a ReplyFail", {kOk, kOk, kOk}, kFail, KOVA_ERR_NODE},
        {"a ReplyFail before a ReplyOk", {kFail}, kOk, KOVA_OK},
    };
    for (const MarkCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBootLink link;
        for (std::uint32_t code : c.before) link.pending(node_frame(kNode, code));
        const kova::bootloader::Window window{link.InputMark(), link.now_ns};
        link.arrive_after_ms(3, node_frame(kNode, c.after));
        kova::bootloader::ReplyLedger ledger;
        EXPECT_EQ(WaitReply(link, kTable, kNode, 100, Bound::kExclusive, window, ledger).result,
                  c.result);
    }
}

// A queue that overflowed may have dropped the first reply to come.
TEST(ReplyWait, FramesLostToAFullQueueFailTheWait) {
    FakeBootLink link;
    link.lost_frames = 3;
    link.arrive_after_ms(3, node_frame(kNode, kOk));
    kova::bootloader::ReplyLedger ledger;
    EXPECT_EQ(WaitReply(link, kTable, kNode, 100, Bound::kExclusive, {}, ledger).result,
              KOVA_ERR_FAILED);
    EXPECT_EQ(ledger.counts().lost, 3u);
}

struct EarlyCase {
    const char* name;
    std::uint64_t line_ms;             // when the command's last byte leaves the line; 0: faster
    std::vector<std::uint64_t> at_ms;  // a bare ReplyOk comes at each
    int heard_before;                  // times the ledger heard that frame before the window
    bool binding;
    std::int32_t result;
    std::uint64_t verdict_ms;
    bool set_early;
    bool came_early;  // taken although it came too soon: the line is faster
};

// A frame that comes before the command can have left the line is no binding verdict: on
// a line as slow as its baud rate it is a copy, or a reply to something earlier. Once
// copies are seen, one that repeats an earlier frame is set aside and the verdict is a
// frame behind it; before that, a frame behind it leaves the two undecided, since on a
// faster line the early one was the verdict, and with none behind it for the whole
// time-out the early one counts. A WriteInfo's or a check's verdict, which shows itself
// when wrong, and any frame on a line found faster, count as they come.
TEST(ReplyWait, AFrameBeforeTheCommandCanHaveCrossedTheLineIsNoBindingVerdict) {
    const EarlyCase cases[] = {
        {"copies seen, the answer behind it", 10, {5, 12}, 2, true, KOVA_OK, 12, true, false},
        {"copies seen, nothing behind it", 10, {5}, 2, true, KOVA_ERR_TIMEOUT, 0, true, false},
        {"no copy seen, a reply behind it", 10, {5, 12}, 1, true, KOVA_ERR_FAILED, 0, true, false},
        {"no copy seen, nothing behind it", 10, {5}, 1, true, KOVA_OK, 5, true, true},
        {"repeating nothing, nothing behind it", 10, {5}, 0, true, KOVA_OK, 5, true, true},
        {"not binding", 10, {5}, 1, false, KOVA_OK, 5, false, false},
        {"copies seen, not binding", 10, {5, 12}, 2, false, KOVA_OK, 12, true, false},
        {"after the line", 4, {5}, 2, true, KOVA_OK, 5, false, false},
        {"on a faster line", 0, {5}, 2, true, KOVA_OK, 5, false, false},
    };
    for (const EarlyCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBootLink link;
        kova::bootloader::ReplyLedger ledger;
        for (int i = 0; i < c.heard_before; ++i) ledger.Unsought(node_frame(kNode, kOk), 0);
        for (const std::uint64_t t : c.at_ms) link.arrive_at_ms(t, node_frame(kNode, kOk));
        kova::bootloader::Window window;
        window.line_ns = c.line_ms * kova::test::kNsPerMs;
        window.binding = c.binding;
        const kova::bootloader::Reply reply =
            WaitReply(link, kTable, kNode, 100, Bound::kExclusive, window, ledger);
        EXPECT_EQ(reply.result, c.result);
        EXPECT_EQ(reply.time_ns, c.verdict_ms * kova::test::kNsPerMs);
        EXPECT_EQ(reply.set_early, c.set_early);
        EXPECT_EQ(reply.came_early, c.came_early);
        // Every frame is heard, so that a later copy of it is known for one.
        EXPECT_EQ(ledger.last_frame_ns(), c.at_ms.back() * kova::test::kNsPerMs);
    }
}

struct DamageCase {
    const char* name;
    std::uint64_t damage_ms;  // the window opens at 2 ms, the reply comes at 5 ms
    std::uint32_t code;
    std::int32_t result;
};

// The reply may have been the packet the line damaged, and the frame that came a later
// one (a frame of a flood, a copy): a damaged packet between the window's opening and the
// frame fails the wait, and the reply is still owed. Damage before the window or after
// the frame leaves the verdict alone.
TEST(ReplyWait, APacketDamagedInTheWindowBeforeTheFrameFailsTheWait) {
    const DamageCase cases[] = {
        {"before the window", 1, kOk, KOVA_OK},
        {"in the window", 3, kOk, KOVA_ERR_FAILED},
        {"in the window, then a ReplyFail", 3, kFail, KOVA_ERR_FAILED},
        {"after the frame", 6, kOk, KOVA_OK},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBootLink link;
        link.damage_after_ms(c.damage_ms);
        link.arrive_after_ms(5, node_frame(kNode, c.code));
        link.now_ns = 2 * kova::test::kNsPerMs;
        kova::bootloader::Window window;
        window.mark = link.InputMark();
        kova::bootloader::ReplyLedger ledger;
        EXPECT_EQ(WaitReply(link, kTable, kNode, 100, Bound::kExclusive, window, ledger).result,
                  c.result);
        EXPECT_EQ(ledger.owed(), c.result == KOVA_ERR_FAILED ? 1u : 0u);
        // Heard either way: a copy of it is known for one.
        EXPECT_EQ(ledger.last_frame_ns(), 5 * kova::test::kNsPerMs);
    }
}

}  // namespace

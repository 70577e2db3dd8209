// The bootloader commands over a scripted link on a fake clock: the frames they
// send, the result and the printed line of every path, node address 0, the bounds
// of each call's wait and replies that come too late.
#include <gtest/gtest.h>

#include <algorithm>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "bootloader/bootloader.h"
#include "capture.h"
#include "fake_boot_link.h"

namespace {

using kova::bootloader::Bootloader;
using kova::test::bus_record;
using kova::test::Bytes;
using kova::test::bytes_of;
using kova::test::FakeBootLink;
using kova::test::kCodes;
using kova::test::kFail;
using kova::test::kOk;
using kova::test::node_frame;
using kova::test::Op;
using kova::test::stdout_of;
using R = kova::adapter::ConfigResult;

using Call = std::function<std::int32_t(Bootloader&, std::uint16_t node, std::uint32_t timeout)>;

struct Command {
    const char* name;
    Call call;
};

const std::uint8_t kBlock[9] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

const Command kNodeCheck{"NodeCheck", [](Bootloader& b, std::uint16_t n, std::uint32_t t) {
                             std::uint32_t w1 = 0, w2 = 0;
                             return b.NodeCheck(n, &w1, &w2, t);
                         }};
const Command kErase{"Erase", [](Bootloader& b, std::uint16_t n, std::uint32_t t) {
                         return b.Erase(n, 0x12345678, t);
                     }};
const Command kBaudRate{"SetNewBaudRate", [](Bootloader& b, std::uint16_t n, std::uint32_t t) {
                            return b.SetNewBaudRate(n, 250000, t);
                        }};
const Command kExecute{
    "Execute", [](Bootloader& b, std::uint16_t n, std::uint32_t) { return b.Execute(n, 0); }};
const Command kWrite{"Write", [](Bootloader& b, std::uint16_t n, std::uint32_t t) {
                         return b.Write(n, 0x1000, kBlock, sizeof kBlock, t);
                     }};

class Commands : public kova::test::BootOnFakeLink {
  protected:
    // The node answers every frame sent to it with this code, delay_ms later.
    void node_answers(std::uint16_t node, std::uint32_t code, std::uint64_t delay_ms = 0) {
        link.on_send = [this, node, code, delay_ms](const CANMessage& f) {
            // No node answers an image block's data frames but the last.
            const bool data = (f.ID & 0x0F) == kCodes[2] && f.DataLen < 8;
            if ((f.ID >> 4) == node && ((f.ID & 0x0F) != kCodes[2] || data)) {
                link.arrive_after_ms(delay_ms, node_frame(node, code));
            }
        };
    }
};

struct FrameCase {
    const char* name;
    std::array<std::uint8_t, 8> codes;
    std::function<void(Bootloader&)> call;
    Bytes record;
};

std::array<std::uint8_t, 8> codes_with(std::size_t index, std::uint8_t code) {
    std::array<std::uint8_t, 8> codes;
    std::copy(std::begin(kCodes), std::end(kCodes), codes.begin());
    codes[index] = code;
    return codes;
}

TEST_F(Commands, SendTheirFramesByteForByte) {
    const std::array<std::uint8_t, 8> plain = codes_with(0, kCodes[0]);
    const FrameCase cases[] = {
        {"erase example", plain, [](Bootloader& b) { b.Erase(2, 0x12345678, 0); },
         bus_record(0x21, {0x12, 0x34, 0x56, 0x78}, 4)},
        {"node-check example", plain,
         [](Bootloader& b) {
             std::uint32_t w1, w2;
             b.NodeCheck(0x0123, &w1, &w2, 0);
         },
         bus_record(0x1233, {}, 0)},
        {"execute at the highest address", plain,
         [](Bootloader& b) { b.Execute(0xFFFF, 0xA1B2C3D4); },
         bus_record(0xFFFF5, {0xA1, 0xB2, 0xC3, 0xD4}, 4)},
        {"bit-rate switch, most significant byte first", plain,
         [](Bootloader& b) { b.SetNewBaudRate(2, 250000, 0); },
         bus_record(0x24, {0x00, 0x03, 0xD0, 0x90}, 4)},
        {"code 0x13 reaches the ID as 3", codes_with(0, 0x13),
         [](Bootloader& b) { b.Erase(2, 1, 0); }, bus_record(0x23, {0, 0, 0, 1}, 4)},
        {"code 0xFF is masked to 0xF", codes_with(3, 0xFF),
         [](Bootloader& b) {
             std::uint32_t w1, w2;
             b.NodeCheck(1, &w1, &w2, 0);
         },
         bus_record(0x1F, {}, 0)},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        install(boot, link, c.codes.data());
        c.call(boot);
        ASSERT_FALSE(link.sent.empty());
        EXPECT_EQ(bytes_of(link.sent[0]), c.record);
        const auto send = std::find_if(link.steps.begin(), link.steps.end(),
                                       [](const kova::test::Step& s) { return s.op == Op::kSend; });
        ASSERT_NE(send, link.steps.end());
        EXPECT_EQ(send->arg, 200u);
    }
}

TEST(CommandsBeforeInit, UseCodeZeroAndTakeCodeZeroAsSuccess) {
    FakeBootLink link;
    Bootloader boot(link);
    link.on_send = [&](const CANMessage&) { link.arrive_after_ms(3, node_frame(5, 0)); };
    EXPECT_EQ(boot.Erase(5, 0, 100), KOVA_OK);
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(link.sent[0].ID, 0x50u);
}

struct InitCase {
    const char* name;
    bool table;
    std::uint32_t length;
    kova::adapter::ConfigResult answer;
    std::int32_t result;
    const char* line;
    std::size_t writes;
};

TEST_F(Commands, InitInstallsTheTableOnlyOnceTheAdapterAnswered) {
    const InitCase cases[] = {
        {"answered", true, 4, R::kAnswered, KOVA_OK, "", 1},
        {"a shorter length writes fewer bytes", true, 2, R::kAnswered, KOVA_OK, "", 1},
        {"not sent", true, 4, R::kNotSent, KOVA_ERR_FAILED, "ret = 0\n", 1},
        {"no answer", true, 4, R::kNoAnswer, KOVA_ERR_FAILED, "ret = 2\n", 1},
        {"refused", true, 4, R::kRefused, KOVA_ERR_FAILED, "ret = 4\n", 1},
        {"length 0", true, 0, R::kAnswered, KOVA_ERR_FAILED, "ret = 4\n", 0},
        {"length 5", true, 5, R::kAnswered, KOVA_ERR_FAILED, "ret = 4\n", 0},
        {"null table", false, 4, R::kAnswered, KOVA_ERR_FAILED, "ret = 4\n", 0},
    };
    const std::uint8_t next[8] = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};
    for (const InitCase& c : cases) {
        SCOPED_TRACE(c.name);
        install(boot, link);
        link.config_length = c.length;
        link.config_result = c.answer;
        std::int32_t result = 0;
        const std::string out =
            stdout_of([&] { result = boot.Init(500000, c.table ? next : nullptr); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(out, c.line);
        const std::uint8_t* expected = c.result == KOVA_OK ? next : kCodes;
        EXPECT_EQ(Bytes(reinterpret_cast<const std::uint8_t*>(&boot.table()),
                        reinterpret_cast<const std::uint8_t*>(&boot.table()) + 8),
                  Bytes(expected, expected + 8));
        EXPECT_TRUE(link.sent.empty());
        ASSERT_EQ(link.config_values.size(), c.writes);
        if (c.writes == 0) continue;
        EXPECT_EQ(link.config_ids[0], KOVA_CFG_BITRATE);
        EXPECT_EQ(link.config_timeouts[0], 200u);
        const Bytes lsb_first = {0x20, 0xA1, 0x07, 0x00};  // 500000
        EXPECT_EQ(link.config_values[0], Bytes(lsb_first.begin(), lsb_first.begin() + c.length));
    }
}

struct OutcomeCase {
    const Command* command;
    const char* outcome;
    int fail_send_at;
    std::optional<std::uint32_t> answer;
    std::int32_t result;
    const char* line;
};

TEST_F(Commands, EveryPathGivesItsResultAndLine) {
    const std::optional<std::uint32_t> silent;
    const OutcomeCase cases[] = {
        {&kNodeCheck, "not written", 0, kOk, KOVA_ERR_FAILED, "ret = 0\n"},
        {&kNodeCheck, "ReplyOk", -1, kOk, KOVA_OK, ""},
        {&kNodeCheck, "ReplyFail", -1, kFail, KOVA_ERR_NODE, ""},
        {&kNodeCheck, "silence", -1, silent, KOVA_ERR_TIMEOUT, ""},
        {&kErase, "not written", 0, kOk, KOVA_ERR_FAILED, ""},
        {&kErase, "ReplyOk", -1, kOk, KOVA_OK, ""},
        {&kErase, "ReplyFail", -1, kFail, KOVA_ERR_NODE, ""},
        {&kErase, "silence", -1, silent, KOVA_ERR_TIMEOUT, ""},
        {&kBaudRate, "not written", 0, kOk, KOVA_ERR_FAILED, ""},
        {&kBaudRate, "ReplyOk", -1, kOk, KOVA_OK, ""},
        {&kBaudRate, "ReplyFail", -1, kFail, KOVA_ERR_NODE, ""},
        {&kBaudRate, "silence", -1, silent, KOVA_ERR_TIMEOUT, ""},
        {&kExecute, "not written", 0, kOk, KOVA_ERR_FAILED, ""},
        {&kExecute, "ReplyOk", -1, kOk, KOVA_OK, ""},
        {&kExecute, "ReplyFail", -1, kFail, KOVA_OK, ""},
        {&kExecute, "silence", -1, silent, KOVA_OK, ""},
        {&kWrite, "not written", 0, kOk, KOVA_ERR_FAILED, ""},
        {&kWrite, "ReplyOk", -1, kOk, KOVA_OK, ""},
        {&kWrite, "ReplyFail", -1, kFail, KOVA_ERR_NODE, ""},
        {&kWrite, "silence", -1, silent, KOVA_ERR_TIMEOUT, ""},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(std::string(c.command->name) + ": " + c.outcome);
        // A bootloader of its own: a silent case leaves a reply owed.
        Bootloader boot(link);
        install(boot, link);
        link.fail_send_at = c.fail_send_at;
        link.on_send = nullptr;
        if (c.answer) node_answers(2, *c.answer, 4);
        std::int32_t result = 0;
        const std::string out = stdout_of([&] { result = c.command->call(boot, 2, 100); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(out, c.line);
        if (c.fail_send_at == 0) {
            EXPECT_EQ(link.sent.size(), 1u);
            EXPECT_EQ(link.count(Op::kPoll), 0);
            EXPECT_EQ(link.count(Op::kConfigWrite), 0);
        }
    }
}

TEST_F(Commands, NodeCheckReadsAllEightBytesWhateverTheDataLen) {
    for (std::uint8_t data_len : {8, 3, 0}) {
        SCOPED_TRACE(static_cast<int>(data_len));
        CANMessage reply = node_frame(2, kOk, {1, 2, 3, 4, 5, 6, 7, 8});
        reply.DataLen = data_len;
        link.on_send = [&](const CANMessage&) { link.arrive_after_ms(1, reply); };
        std::uint32_t w1 = 0, w2 = 0;
        EXPECT_EQ(boot.NodeCheck(2, &w1, &w2, 100), KOVA_OK);
        EXPECT_EQ(w1, 0x01020304u);
        EXPECT_EQ(w2, 0x05060708u);
    }
}

TEST_F(Commands, NodeCheckLeavesTheWordsAloneUnlessItSucceeds) {
    for (const std::optional<std::uint32_t> answer :
         {std::optional<std::uint32_t>(kFail), std::optional<std::uint32_t>()}) {
        link.on_send = nullptr;
        if (answer) node_answers(2, *answer);
        std::uint32_t w1 = 0xAAAAAAAA, w2 = 0xBBBBBBBB;
        EXPECT_NE(boot.NodeCheck(2, &w1, &w2, 50), KOVA_OK);
        EXPECT_EQ(w1, 0xAAAAAAAAu);
        EXPECT_EQ(w2, 0xBBBBBBBBu);
    }
}

TEST_F(Commands, NullOutputWordsFailWithoutSending) {
    std::uint32_t w = 0;
    std::uint32_t* const cases[][2] = {{nullptr, &w}, {&w, nullptr}, {nullptr, nullptr}};
    for (auto& c : cases) {
        const std::string out =
            stdout_of([&] { EXPECT_EQ(boot.NodeCheck(2, c[0], c[1], 100), KOVA_ERR_FAILED); });
        EXPECT_EQ(out, "");
        EXPECT_TRUE(link.steps.empty());
    }
}

struct BaudCase {
    const char* name;
    std::uint32_t length;
    kova::adapter::ConfigResult answer;
    const char* line;
};

TEST_F(Commands, SetNewBaudRateFailsAfterTheNodeFrameWhenTheAdapterDoesNotChange) {
    const BaudCase cases[] = {
        {"not sent", 4, R::kNotSent, "KOVA_SetNewBaudRate SetConfigValue Error 0\n"},
        {"no answer", 4, R::kNoAnswer, "KOVA_SetNewBaudRate SetConfigValue Error 2\n"},
        {"refused", 4, R::kRefused, "KOVA_SetNewBaudRate SetConfigValue Error 4\n"},
        {"length 0", 0, R::kAnswered, "KOVA_SetNewBaudRate SetConfigValue Error 4\n"},
        {"length 5", 5, R::kAnswered, "KOVA_SetNewBaudRate SetConfigValue Error 4\n"},
    };
    for (const BaudCase& c : cases) {
        SCOPED_TRACE(c.name);
        link.forget();
        link.config_length = c.length;
        link.config_result = c.answer;
        node_answers(2, kOk);
        std::int32_t result = 0;
        const std::string out = stdout_of([&] { result = boot.SetNewBaudRate(2, 250000, 100); });
        EXPECT_EQ(result, KOVA_ERR_FAILED);
        EXPECT_EQ(out, c.line);
        EXPECT_EQ(link.sent.size(), 1u);
        EXPECT_EQ(link.count(Op::kPoll), 0);
    }
}

TEST_F(Commands, SetNewBaudRateFindsAReplyThatCameWhileTheAdapterChanged) {
    node_answers(2, kOk);  // at once, before the adapter's answer
    EXPECT_EQ(boot.SetNewBaudRate(2, 250000, 100), KOVA_OK);
    ASSERT_EQ(link.steps.size(), 7u);
    EXPECT_EQ(link.steps[0].op, Op::kArm);
    EXPECT_EQ(link.steps[1].op, Op::kTake);
    EXPECT_EQ(link.steps[2].op, Op::kSend);
    EXPECT_EQ(link.steps[3].op, Op::kConfigWrite);
    EXPECT_EQ(link.steps[4].op, Op::kPoll);
    EXPECT_EQ(link.steps[5].op, Op::kTake);  // the reader has decoded what the port held
    EXPECT_EQ(link.steps[6].op, Op::kTake);  // nothing behind the ReplyOk
    ASSERT_EQ(link.config_values.size(), 1u);
    EXPECT_EQ(link.config_ids[0], KOVA_CFG_BITRATE);
    EXPECT_EQ(link.config_values[0], (Bytes{0x90, 0xD0, 0x03, 0x00}));
    EXPECT_EQ(link.config_timeouts[0], 200u);
}

struct NodeZeroCase {
    const Command* command;
    std::int32_t result;
    int polls;
};

TEST_F(Commands, NodeZeroAwaitsNothingButTheNodeCheck) {
    const NodeZeroCase cases[] = {
        {&kErase, KOVA_OK, 0},
        {&kBaudRate, KOVA_OK, 0},
        {&kExecute, KOVA_OK, 0},
        {&kWrite, KOVA_OK, 0},
        {&kNodeCheck, KOVA_ERR_TIMEOUT, 10},
    };
    for (const NodeZeroCase& c : cases) {
        SCOPED_TRACE(c.command->name);
        link.forget();
        EXPECT_EQ(c.command->call(boot, 0, 100), c.result);
        EXPECT_EQ(link.count(Op::kPoll), c.polls);
    }
}

TEST_F(Commands, NodeCheckToNodeZeroTakesOnlyNodeZerosReply) {
    link.on_send = [&](const CANMessage&) {
        link.arrive_after_ms(1, node_frame(1, kOk));
        link.arrive_after_ms(20, node_frame(0, kOk, {0, 0, 0, 9}));
    };
    std::uint32_t w1 = 0, w2 = 0;
    EXPECT_EQ(boot.NodeCheck(0, &w1, &w2, 100), KOVA_OK);
    EXPECT_EQ(w1, 9u);
}

struct BoundCase {
    const Command* command;
    std::uint32_t timeout;
    int polls;
};

TEST_F(Commands, EachCallWaitsWithItsOwnBound) {
    const BoundCase cases[] = {
        {&kNodeCheck, 0, 1}, {&kNodeCheck, 10, 1},   {&kErase, 5, 1},       {&kErase, 10, 1},
        {&kBaudRate, 0, 1},  {&kBaudRate, 10, 2},    {&kBaudRate, 100, 11}, {&kWrite, 10, 1},
        {&kErase, 100, 10},  {&kNodeCheck, 100, 10},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(std::string(c.command->name) + " " + std::to_string(c.timeout));
        Bootloader boot(link);
        install(boot, link);
        EXPECT_EQ(c.command->call(boot, 2, c.timeout), KOVA_ERR_TIMEOUT);
        EXPECT_EQ(link.count(Op::kPoll), c.polls);
    }
}

struct MatchCase {
    const char* name;
    std::uint8_t ok;
    std::uint8_t fail;
    std::uint32_t reply_id;
    std::int32_t result;
};

TEST_F(Commands, TakeOnlyTheNodesReplyCodes) {
    const MatchCase cases[] = {
        {"ReplyOk", 6, 7, 0x26, KOVA_OK},
        {"ReplyFail", 6, 7, 0x27, KOVA_ERR_NODE},
        {"another code", 6, 7, 0x25, KOVA_ERR_TIMEOUT},
        {"another node", 6, 7, 0x36, KOVA_ERR_TIMEOUT},
        {"an address beyond 16 bits", 6, 7, 0x100026, KOVA_ERR_TIMEOUT},
        {"equal codes mean success", 6, 6, 0x26, KOVA_OK},
        {"a ReplyOk of 0x16 never matches", 0x16, 7, 0x26, KOVA_ERR_TIMEOUT},
        {"while ReplyFail still does", 0x16, 7, 0x27, KOVA_ERR_NODE},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<std::uint8_t, 8> codes = codes_with(6, c.ok);
        codes[7] = c.fail;
        install(boot, link, codes.data());
        CANMessage reply = node_frame(0, 0);
        reply.ID = c.reply_id;
        link.on_send = [&](const CANMessage&) { link.arrive_after_ms(2, reply); };
        EXPECT_EQ(boot.Erase(2, 0, 50), c.result);
    }
}

TEST_F(Commands, DropAReplyLeftFromBeforeTheCall) {
    for (const Command* command : {&kNodeCheck, &kErase, &kBaudRate, &kWrite, &kExecute}) {
        SCOPED_TRACE(command->name);
        Bootloader boot(link);
        install(boot, link);
        link.pending(node_frame(2, kOk));
        const std::int32_t expected = command == &kExecute ? KOVA_OK : KOVA_ERR_TIMEOUT;
        EXPECT_EQ(command->call(boot, 2, 50), expected);
        ASSERT_GE(link.steps.size(), 3u);
        EXPECT_EQ(link.steps[0].op, Op::kArm);
        EXPECT_EQ(link.steps[1].op, Op::kTake);
    }
}

TEST_F(Commands, AReplyTooLateForOneEraseDoesNotAnswerTheNext) {
    link.on_send = [&](const CANMessage&) { link.arrive_after_ms(150, node_frame(2, kOk)); };
    EXPECT_EQ(boot.Erase(2, 0, 100), KOVA_ERR_TIMEOUT);
    link.on_send = nullptr;
    link.now_ns += 100 * kova::test::kNsPerMs;  // the host goes on after the late reply came
    EXPECT_EQ(boot.Erase(2, 0, 100), KOVA_ERR_TIMEOUT);
}

// A slow erase answers well after a short time-out: its ReplyOk, with no data, must not
// become the answer to the check that follows at once.
TEST_F(Commands, AnOwedReplyIsAwaitedBeyondTheCommandsOwnTimeOut) {
    link.on_send = [&](const CANMessage&) { link.arrive_after_ms(220, node_frame(2, kOk)); };
    EXPECT_EQ(boot.Erase(2, 0, 100), KOVA_ERR_TIMEOUT);
    CANMessage words = node_frame(2, kOk);
    words.DataLen = 8;
    words.Data[3] = 0x01;
    words.Data[7] = 0x04;
    link.on_send = [&](const CANMessage&) { link.arrive_after_ms(30, words); };
    std::uint32_t w1 = 0, w2 = 0;
    EXPECT_EQ(boot.NodeCheck(2, &w1, &w2, 100), KOVA_OK);
    EXPECT_EQ(w1, 1u);
    EXPECT_EQ(w2, 4u);
}

// A copy of the check's answer comes while the erase after it is owed, and the erase's
// own late ReplyOk behind it: the copy must not settle the debt.
TEST_F(Commands, ACopyDoesNotSettleAnOwedReply) {
    CANMessage words = node_frame(2, kOk);
    words.DataLen = 8;
    words.Data[3] = 0x01;
    link.on_send = [&](const CANMessage&) {
        link.arrive_after_ms(1, words);
        link.arrive_after_ms(130, words);
    };
    std::uint32_t w1 = 0, w2 = 0;
    ASSERT_EQ(boot.NodeCheck(2, &w1, &w2, 100), KOVA_OK);
    link.on_send = [&](const CANMessage&) { link.arrive_after_ms(220, node_frame(2, kOk)); };
    EXPECT_EQ(boot.Erase(2, 0, 100), KOVA_ERR_TIMEOUT);
    link.on_send = [&](const CANMessage&) { link.arrive_after_ms(95, words); };
    w1 = 0;
    EXPECT_EQ(boot.NodeCheck(2, &w1, &w2, 100), KOVA_OK);
    EXPECT_EQ(w1, 1u);
}

// A check's answer is held against what comes right behind it, once copies are about
// and before. A first frame bit for bit the erase's ReplyOk is passed over for the answer
// behind it; its own copy leaves an answer standing; another answer behind an answer
// shows one of the two was a copy or a leftover.
TEST_F(Commands, ACheckAnswerWithAnotherBehindIt) {
    CANMessage words = node_frame(2, kOk);
    words.DataLen = 8;
    words.Data[3] = 0x01;
    CANMessage other = words;
    other.Data[3] = 0x02;
    struct Case {
        const char* name;
        bool copies_seen;
        CANMessage first, second;
        std::int32_t result;
    };
    const Case cases[] = {
        {"a copy of the answer behind it", true, words, words, KOVA_OK},
        {"the erase's ReplyOk first, the answer behind", true, node_frame(2, kOk), words, KOVA_OK},
        {"the erase's ReplyOk first, no copies seen yet", false, node_frame(2, kOk), words,
         KOVA_OK},
        {"two different answers", true, other, words, KOVA_ERR_FAILED},
        {"two different answers, no copies seen yet", false, other, words, KOVA_ERR_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link.forget();
        Bootloader boot(link);
        install(boot, link);
        link.on_send = [&](const CANMessage&) {
            link.arrive_after_ms(1, node_frame(2, kOk));
            if (c.copies_seen) link.arrive_after_ms(31, node_frame(2, kOk));
        };
        ASSERT_EQ(boot.Erase(2, 0, 100), KOVA_OK);
        link.now_ns += 100 * kova::test::kNsPerMs;
        link.on_send = [&](const CANMessage&) {
            link.arrive_after_ms(1, c.first);
            link.arrive_after_ms(3, c.second);
        };
        std::uint32_t w1 = 0, w2 = 0;
        EXPECT_EQ(boot.NodeCheck(2, &w1, &w2, 100), c.result);
        if (c.result == KOVA_OK) {
            EXPECT_EQ(w1, 1u);
        }
    }
}

// A check whose only answer is bit for bit the node's last ReplyOk to another command:
// it stands when the node answered its last check so too (a node whose check answer is a
// bare ReplyOk), and fails, writing no word, when the node's last check answer was
// another frame: then the answer may have been lost and that frame a leftover.
TEST_F(Commands, ACheckAnswerLikeTheLastReplyOkStandsOnlyIfTheLastCheckGotIt) {
    node_answers(2, kOk, 1);
    std::uint32_t w1 = 7, w2 = 7;
    EXPECT_EQ(boot.NodeCheck(2, &w1, &w2, 100), KOVA_OK);  // nothing to hold it against
    EXPECT_EQ(w1, 0u);
    ASSERT_EQ(boot.Erase(2, 0, 100), KOVA_OK);
    EXPECT_EQ(boot.NodeCheck(2, &w1, &w2, 100), KOVA_OK);
    const std::uint64_t before = link.now_ns;
    EXPECT_EQ(boot.Erase(2, 0, 100), KOVA_OK);
    EXPECT_LT(link.now_ns - before, 50 * kova::test::kNsPerMs);  // no reply was owed

    CANMessage words = node_frame(3, kOk);
    words.DataLen = 8;
    words.Data[3] = 0x21;
    link.on_send = [&](const CANMessage&) { link.arrive_after_ms(1, words); };
    ASSERT_EQ(boot.NodeCheck(3, &w1, &w2, 100), KOVA_OK);
    EXPECT_EQ(w1, 0x21u);
    node_answers(3, kOk, 1);
    ASSERT_EQ(boot.Erase(3, 0, 100), KOVA_OK);
    w1 = w2 = 7;
    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(boot.NodeCheck(3, &w1, &w2, 100), KOVA_ERR_FAILED); }),
              "node 3: the check's only answer was bit for bit its last ReplyOk to another "
              "command, which may have been left over from that command\n");
    EXPECT_EQ(w1, 7u);
    EXPECT_EQ(w2, 7u);
}

struct LineCase {
    const char* name;
    // The adapter's answer to the bit-rate write, which takes 200 us on the line.
    std::uint64_t answer_us;
    std::int32_t early_ok;  // an Erase whose ReplyOk repeats the last and beats the line
};

// The adapter's own answer times the line: back sooner than a request and an answer can
// cross it, the line is faster than its baud rate, and a reply that beats the line's
// time counts; else it may be a copy, and the verdict waits for another frame.
TEST_F(Commands, KovaInitTimesTheLineForEarlyReplies) {
    const LineCase cases[] = {
        {"a line faster than its baud rate", 150, KOVA_OK},
        {"a line at its baud rate", 450, KOVA_ERR_TIMEOUT},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bootloader fresh(link);
        link.line_ns = 0;
        link.config_line_ns = 200000;
        link.config_answer_ns = c.answer_us * 1000;
        ASSERT_EQ(fresh.Init(500000, kCodes), KOVA_OK);
        link.line_ns = 0;
        link.on_send = [&](const CANMessage&) {  // with a copy: copies are seen
            link.arrive_after_ms(3, node_frame(2, kOk));
            link.arrive_after_ms(20, node_frame(2, kOk));
            link.on_send = nullptr;
        };
        ASSERT_EQ(fresh.Erase(2, 0, 100), KOVA_OK);
        link.now_ns += 100 * kova::test::kNsPerMs;
        node_answers(2, kOk, 3);
        link.line_ns = link.now_ns + 50 * kova::test::kNsPerMs;
        EXPECT_EQ(fresh.Erase(2, 0, 100), c.early_ok);
        link.forget();
    }
}

// A ReplyFail damaged on the line with a ReplyOk behind it (a flood's) fails the verdict,
// and the command that failed so may still be answered: the next one waits for that
// answer first and takes its own.
TEST_F(Commands, APacketDamagedInTheWindowFailsTheVerdictAndLeavesItsReplyOwed) {
    link.on_send = [&](const CANMessage&) {
        link.damage_after_ms(2);
        link.arrive_after_ms(3, node_frame(2, kOk));
        link.arrive_after_ms(150, node_frame(2, kOk));
        link.on_send = nullptr;
    };
    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(boot.Erase(2, 0, 100), KOVA_ERR_FAILED); }),
              "node 2: a packet was damaged on the line while its reply was awaited\n");
    node_answers(2, kFail, 3);
    EXPECT_EQ(boot.Erase(2, 0, 100), KOVA_ERR_NODE);
    EXPECT_GE(link.now_ms(), 1000.0);
}

struct LeftoverCase {
    const char* name;
    std::vector<CANMessage> replies;  // 1 ms apart after the check went out
    std::int32_t result;
};

// Frames bit for bit the node's last ReplyOk (a flood of them after its erase) are
// leftovers, however many come: the check's answer is the first different frame.
TEST_F(Commands, ACheckWaitsPastEveryLeftoverForADifferentAnswer) {
    const CANMessage words = node_frame(2, kOk, {0, 0, 0, 1, 0, 0, 0x40, 0});
    const LeftoverCase cases[] = {
        {"two leftovers, then the answer",
         {node_frame(2, kOk), node_frame(2, kOk), words},
         KOVA_OK},
        {"leftovers only", {node_frame(2, kOk), node_frame(2, kOk)}, KOVA_ERR_FAILED},
    };
    for (const LeftoverCase& c : cases) {
        SCOPED_TRACE(c.name);
        link.forget();
        Bootloader boot(link);
        install(boot, link);
        node_answers(2, kOk, 1);
        ASSERT_EQ(boot.Erase(2, 0, 100), KOVA_OK);
        link.now_ns += 100 * kova::test::kNsPerMs;
        link.on_send = [&](const CANMessage&) {
            for (std::size_t i = 0; i < c.replies.size(); ++i) {
                link.arrive_after_ms(i + 1, c.replies[i]);
            }
        };
        std::uint32_t w1 = 0, w2 = 0;
        EXPECT_EQ(boot.NodeCheck(2, &w1, &w2, 100), c.result);
        EXPECT_EQ(w1, c.result == KOVA_OK ? 1u : 0u);
    }
}

struct LikeCheckCase {
    const char* name;
    bool own_reply;  // the erase's own ReplyOk comes 150 ms after the copy
    std::int32_t result;
    const char* line;
};

// A node busy with a slow erase answers it late: a copy of its check answer, with the
// node's words, is no verdict on the erase; the erase's own ReplyOk behind it is.
TEST_F(Commands, AVerdictBitForBitTheCheckAnswerIsHeldForAnother) {
    const CANMessage words = node_frame(2, kOk, {0, 0, 0, 1, 0, 0, 0x40, 0});
    const LikeCheckCase cases[] = {
        {"its own ReplyOk behind the copy", true, KOVA_OK, ""},
        {"the copy alone", false, KOVA_ERR_FAILED,
         "node 2: the only answer was bit for bit its check's answer, which may have been a "
         "copy of it\n"},
    };
    for (const LikeCheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        link.forget();
        Bootloader boot(link);
        install(boot, link);
        link.on_send = [&](const CANMessage&) { link.arrive_after_ms(1, words); };
        std::uint32_t w1 = 0, w2 = 0;
        ASSERT_EQ(boot.NodeCheck(2, &w1, &w2, 100), KOVA_OK);
        link.on_send = [&](const CANMessage&) {
            link.arrive_after_ms(40, words);
            if (c.own_reply) link.arrive_after_ms(90, node_frame(2, kOk));
        };
        std::int32_t result = 0;
        EXPECT_EQ(stdout_of([&] { result = boot.Erase(2, 0, 100); }), c.line);
        EXPECT_EQ(result, c.result);
    }
}

struct StartCase {
    const char* name;
    std::uint64_t copy_after_ms;  // a copy of the last block's ReplyOk; 0: none
    std::int32_t result;
};

// Before the node is started, its replies must be quiet for the longest copy delay the
// host waits out: a copy nothing had shown before, still on its way, shows that a verdict
// the image rests on may have been one.
TEST_F(Commands, ExecuteWaitsOutTheLongestCopyFirst) {
    const StartCase cases[] = {
        {"nothing comes", 0, KOVA_OK},
        {"a copy 200 ms late", 200, KOVA_ERR_FAILED},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        link.forget();
        Bootloader boot(link);
        install(boot, link);
        node_answers(2, kOk, 1);
        ASSERT_EQ(boot.Erase(2, 0, 100), KOVA_OK);
        ASSERT_EQ(boot.Write(2, 0x1000, kBlock, sizeof kBlock, 100), KOVA_OK);
        if (c.copy_after_ms) link.arrive_after_ms(c.copy_after_ms, node_frame(2, kOk));
        link.on_send = nullptr;
        const std::uint64_t called = link.now_ns;
        EXPECT_EQ(stdout_of([&] { EXPECT_EQ(boot.Execute(2, 0), c.result); }).empty(),
                  c.result == KOVA_OK);
        if (c.result == KOVA_OK) {
            EXPECT_GE(link.now_ns - called, 300 * kova::test::kNsPerMs);
        }
    }
}

// Copies are the bus's doing: once node 1's replies showed them, a ReplyOk from node 2
// is held for the same quiet gap before it counts.
TEST_F(Commands, CopiesSeenOnOneNodeHoldForTheOthers) {
    link.on_send = [&](const CANMessage& f) {
        if ((f.ID >> 4) != 1) return;
        const bool check = (f.ID & 0x0F) == kCodes[3];
        const CANMessage reply = check ? node_frame(1, kOk, {0, 2, 0, 1}) : node_frame(1, kOk);
        link.arrive_after_ms(5, reply);
        link.arrive_after_ms(35, reply);
    };
    ASSERT_EQ(boot.Erase(1, 0, 100), KOVA_OK);
    link.now_ns += 50 * kova::test::kNsPerMs;
    std::uint32_t w1 = 0, w2 = 0;
    ASSERT_EQ(boot.NodeCheck(1, &w1, &w2, 100), KOVA_OK);  // sets the copy against node 1
    link.now_ns += 100 * kova::test::kNsPerMs;
    node_answers(2, kOk, 5);
    const std::uint64_t called = link.now_ns;
    ASSERT_EQ(boot.Erase(2, 0, 100), KOVA_OK);
    // The copy came 30 ms after its original: a gap of that, a quarter and 10 ms.
    EXPECT_GE(link.now_ns - called, (5 + 45) * kova::test::kNsPerMs);
}

struct HeldReaderCase {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> replies;  // ms after the erase, code
    std::int32_t result;
    const char* line;
};

// A reader held up decodes a copy taken for the erase's verdict while the node's own
// ReplyFail behind it is already read: the ReplyOk counts only once the reader has
// decoded what the port held when it was taken.
TEST_F(Commands, AReplyOkCountsOnlyOnceTheReaderHasCaughtUpWithThePort) {
    const HeldReaderCase cases[] = {
        {"the answer read behind it",
         {{2, kOk}, {3, kFail}},
         KOVA_ERR_FAILED,
         "node 2: a ReplyFail came right behind its ReplyOk, so the ReplyOk may have been a "
         "copy\n"},
        {"nothing behind it", {{2, kOk}}, KOVA_OK, ""},
    };
    for (const HeldReaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        link.forget();
        link.decode_lag_ns = 5 * kova::test::kNsPerMs;
        link.on_send = [&](const CANMessage&) {
            for (const auto& [ms, code] : c.replies) link.arrive_after_ms(ms, node_frame(2, code));
            link.on_send = nullptr;
        };
        std::int32_t result = 0;
        EXPECT_EQ(stdout_of([&] { result = boot.Erase(2, 0, 100); }), c.line);
        EXPECT_EQ(result, c.result);
    }
}

}  // namespace

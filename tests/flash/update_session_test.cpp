// The update session's policies against a scripted target on a fake clock: the order
// of the calls, retries, restarts after uncertain verdicts, the adapter asked before a
// failure is blamed on the node, stops, several nodes, the bit rate put back, and the
// exit code each ending gives.
#include "update/session.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_update_target.h"
#include "kova.h"
#include "plan/line_limit.h"

namespace {

using namespace kova::flash;
using kova::test::FakeUpdateTarget;
using kova::test::TellingListener;

constexpr std::int32_t kOk = KOVA_OK;
constexpr std::int32_t kFailed = KOVA_ERR_FAILED;
constexpr std::int32_t kTimeout = KOVA_ERR_TIMEOUT;
constexpr std::int32_t kNode = KOVA_ERR_NODE;

// 24 bytes: two blocks of up to 16, at 0x08000000 and 0x08000010.
struct Update {
    Image image{{{0x08000000, std::vector<std::uint8_t>(24, 0x5A)}}, std::nullopt};
    std::vector<Block> blocks = cut_blocks(image, 16);
    UpdateSettings settings = [] {
        UpdateSettings s;
        s.block = 16;
        return s;
    }();
    FakeUpdateTarget target;
    TellingListener listener;

    RunEnd run() { return UpdateSession(settings, image, blocks, target, listener).run(); }
};

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

const std::string kOpened = "opened, init 500000, checked 1, erasing 1, erased 1";
const std::string kWritten = "block 1, block 2, started 1, done 1, end 1 exit 0 at restore";
const std::string kCalls = "open, init 500000, check 1, erase 1";
const std::string kWrites = "write 1 0x08000000, write 1 0x08000010";

struct Case {
    const char* name;
    std::function<void(Update&)> script;
    int exit_code;
    std::string calls;
    std::string told;
};

TEST(UpdateSession, EachEndingHasItsCallsStepsAndExitCode) {
    const Case cases[] = {
        {"a node updated", [](Update&) {}, kExitOk, kCalls + ", " + kWrites + ", execute 1",
         kOpened + ", " + kWritten},
        {"a port that does not open",
         [](Update& u) {
             u.target.refusal = OpenRefusal{kExitAdapter, "cannot open COM9"};
         },
         kExitAdapter, "open",
         "failed not-opened open exit 4 code -21 untouched done 0 block 0, end 1 exit 4 at open"},
        {"init is tried three times",
         [](Update& u) {
             u.target.codes["init"] = {kFailed, kFailed, kFailed};
         },
         kExitAdapter, "open, init 500000, init 500000, init 500000",
         "opened, failed refused init exit 4 code -21 untouched done 0 block 0, end 1 exit 4 at "
         "init"},
        {"a stop before the port opens",
         [](Update& u) {
             u.target.stop_after = "start";
             u.target.stop_exit = kExitTerminated;
         },
         kExitTerminated, "",
         "failed stopped open exit 143 code 0 untouched done 0 block 0, end 1 exit 143 at open"},
        {"a silent node is retried, then blamed, the adapter asked before each",
         [](Update& u) {
             u.target.codes["check"] = {kTimeout, kTimeout, kTimeout};
         },
         kExitNode, "open, init 500000, check 1, answers, check 1, answers, check 1, answers",
         "opened, init 500000, retry check -22, retry check -22, failed refused check exit 5 "
         "code -22 untouched done 0 block 0, end 1 exit 5 at check"},
        {"an adapter gone is not blamed on the node",
         [](Update& u) {
             u.target.codes["check"] = {kTimeout};
             u.target.answers_script = {false};
         },
         kExitAdapter, "open, init 500000, check 1, answers",
         "opened, init 500000, failed adapter-gone check exit 4 code -22 untouched done 0 block "
         "0, end 1 exit 4 at check"},
        {"an image too large for the node's flash is refused before the erase",
         [](Update& u) { u.target.flash_size = 8; }, kExitNoFit, "open, init 500000, check 1",
         "opened, init 500000, checked 1, failed no-fit check exit 8 code 0 untouched done 0 "
         "block 0, end 1 exit 8 at check"},
        {"--no-size-check writes it anyway",
         [](Update& u) {
             u.target.flash_size = 8;
             u.settings.size_check = false;
         },
         kExitOk, kCalls + ", " + kWrites + ", execute 1", kOpened + ", " + kWritten},
        {"a dry run checks and erases nothing", [](Update& u) { u.settings.dry_run = true; },
         kExitOk, "open, init 500000, check 1",
         "opened, init 500000, checked 1, planned 1, end 1 exit 0 at check"},
        {"an erase the library is not certain of is retried, then all goes again",
         [](Update& u) {
             u.target.codes["erase"] = {kFailed, kFailed, kFailed};
         },
         kExitOk,
         kCalls + ", answers, erase 1, answers, erase 1, answers, erase 1, " + kWrites +
             ", execute 1",
         "opened, init 500000, checked 1, erasing 1, retry erase -21, retry erase -21, restart, "
         "erasing 1, erased 1, " +
             kWritten},
        {"an uncertain block erases and writes the image again from its first block",
         [](Update& u) {
             u.target.codes["write"] = {kOk, kFailed};
         },
         kExitOk, kCalls + ", " + kWrites + ", answers, erase 1, " + kWrites + ", execute 1",
         kOpened + ", block 1, restart, erasing 1, erased 1, " + kWritten},
        {"the node refusing the first block: retried without asking the adapter",
         [](Update& u) {
             u.target.codes["write"] = {kNode, kNode, kNode};
         },
         kExitWrite, kCalls + ", write 1 0x08000000, write 1 0x08000000, write 1 0x08000000",
         kOpened + ", retry write -23, retry write -23, failed refused write exit 6 code -23 "
                   "erased done 0 block 0 first refused, end 1 exit 6 at write"},
        {"a later block refused is not the first",
         [](Update& u) {
             u.target.codes["write"] = {kOk, kNode, kNode, kNode};
         },
         kExitWrite, kCalls + ", " + kWrites + ", write 1 0x08000010, write 1 0x08000010",
         kOpened + ", block 1, retry write -23, retry write -23, failed refused write exit 6 "
                   "code -23 erased done 16 block 1, end 1 exit 6 at write"},
        {"--retries 0 gives a block one try",
         [](Update& u) {
             u.settings.retries = 0;
             u.target.codes["write"] = {kTimeout};
         },
         kExitWrite, kCalls + ", write 1 0x08000000, answers",
         kOpened + ", failed refused write exit 6 code -22 erased done 0 block 0, end 1 exit 6 "
                   "at write"},
        {"a stop between the erase and the first block",
         [](Update& u) { u.target.stop_after = "erase 1"; }, kExitInterrupted, kCalls,
         kOpened + ", failed stopped write exit 130 code 0 erased done 0 block 0, end 1 exit "
                   "130 at write"},
        {"a stop after a block says how many went",
         [](Update& u) { u.target.stop_after = "write 1 0x08000000"; }, kExitInterrupted,
         kCalls + ", write 1 0x08000000",
         kOpened + ", block 1, failed stopped write exit 130 code 0 erased done 16 block 1, end "
                   "1 exit 130 at write"},
        {"a stop before the execute", [](Update& u) { u.target.stop_after = "write 1 0x08000010"; },
         kExitInterrupted, kCalls + ", " + kWrites,
         kOpened + ", block 1, block 2, failed stopped execute exit 130 code 0 written done 24 "
                   "block 1, end 1 exit 130 at execute"},
        {"an execute not written, the adapter still there",
         [](Update& u) { u.target.codes["execute"] = {kTimeout}; }, kExitAdapter,
         kCalls + ", " + kWrites + ", execute 1, answers",
         kOpened + ", block 1, block 2, failed refused execute exit 4 code -22 written done 24 "
                   "block 1, end 1 exit 4 at execute"},
        {"--no-execute leaves the node in its bootloader",
         [](Update& u) { u.settings.execute = false; }, kExitOk, kCalls + ", " + kWrites,
         kOpened + ", block 1, block 2, done 1, end 1 exit 0 at restore"},
        {"a virtual node is read back", [](Update& u) { u.target.virtual_node = true; }, kExitOk,
         kCalls + ", " + kWrites + ", execute 1, verify 1",
         kOpened + ", block 1, block 2, started 1, verified 1, done 1, end 1 exit 0 at restore"},
        {"a virtual node that holds something else",
         [](Update& u) {
             u.target.virtual_node = true;
             u.target.difference = 0x08000004;
         },
         kExitVerify, kCalls + ", " + kWrites + ", execute 1, verify 1",
         kOpened + ", block 1, block 2, started 1, failed differs verify exit 7 code 0 started "
                   "done 24 block 1, end 1 exit 7 at verify"},
        {"a new bit rate, and the adapter back at the first one after",
         [](Update& u) { u.settings.new_bitrate = 1000000; }, kExitOk,
         "open, init 500000, check 1, switch 1 1000000, erase 1, " + kWrites +
             ", execute 1, bitrate 500000",
         "opened, init 500000, checked 1, switched 1000000, erasing 1, erased 1, block 1, block "
         "2, started 1, back 500000, done 1, end 1 exit 0 at restore"},
        {"the adapter back at the first bit rate after a failure too, silently",
         [](Update& u) {
             u.settings.new_bitrate = 1000000;
             u.target.codes["write"] = {kNode, kNode, kNode};
         },
         kExitWrite,
         "open, init 500000, check 1, switch 1 1000000, erase 1, write 1 0x08000000, write 1 "
         "0x08000000, write 1 0x08000000, bitrate 500000",
         "opened, init 500000, checked 1, switched 1000000, erasing 1, erased 1, retry write "
         "-23, retry write -23, failed refused write exit 6 code -23 erased done 0 block 0 first "
         "refused, end 1 exit 6 at write"},
        {"a switch the node refuses",
         [](Update& u) {
             u.settings.new_bitrate = 1000000;
             u.target.codes["switch"] = {kNode};
         },
         kExitNode, "open, init 500000, check 1, switch 1 1000000",
         "opened, init 500000, checked 1, failed refused switch exit 5 code -23 untouched done 0 "
         "block 0, end 1 exit 5 at switch"},
        {"a switch the adapter did not write",
         [](Update& u) {
             u.settings.new_bitrate = 1000000;
             u.target.codes["switch"] = {kFailed};
         },
         kExitAdapter, "open, init 500000, check 1, switch 1 1000000, answers",
         "opened, init 500000, checked 1, failed refused switch exit 4 code -21 untouched done 0 "
         "block 0, end 1 exit 4 at switch"},
        {"a record that does not go in fails an update that went well",
         [](Update& u) { u.listener.record_problem = "disk full"; }, kExitFailed,
         kCalls + ", " + kWrites + ", execute 1",
         kOpened + ", " + kWritten +
             ", failed record-lost restore exit 1 code 0 started done 24 block 1"},
        {"--keep-going with one node still fails",
         [](Update& u) {
             u.settings.keep_going = true;
             u.target.codes["write"] = {kNode, kNode, kNode};
         },
         kExitWrite, kCalls + ", write 1 0x08000000, write 1 0x08000000, write 1 0x08000000",
         kOpened + ", retry write -23, retry write -23, failed refused write exit 6 code -23 "
                   "erased done 0 block 0 first refused, end 1 exit 6 at write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Update u;
        c.script(u);
        const RunEnd end = u.run();
        EXPECT_EQ(end.exit_code, c.exit_code);
        EXPECT_EQ(joined(u.target.calls), c.calls);
        EXPECT_EQ(joined(u.listener.told), c.told);
        // A run that failed names the failure it ended with; the message is its line.
        ASSERT_EQ(end.failure.has_value(), c.exit_code != kExitOk);
        if (end.failure) {
            EXPECT_EQ(end.failure->exit_code, c.exit_code);
        }
    }
}

// Several nodes in turn: a node's failure ends the run unless --keep-going, which goes
// on past failures of the node only, and ends with each node's outcome and the worst.
TEST(UpdateSession, SeveralNodesAndKeepGoing) {
    const std::string node1 = "checked 1, erasing 1, erased 1, " + kWritten;
    const std::string node3 =
        "begins 3, checked 3, erasing 3, erased 3, block 1, block 2, started 3, done 3, end 3 "
        "exit 0 at restore";
    const std::string refused2 =
        "begins 2, retry check -23, retry check -23, failed refused check exit 5 code -23 "
        "untouched done 0 block 0";
    const Case cases[] = {
        {"each node in turn", [](Update&) {}, kExitOk, "",
         "opened, init 500000, " + node1 +
             ", begins 2, checked 2, erasing 2, erased 2, block 1, block 2, started 2, done 2, "
             "end 2 exit 0 at restore, " +
             node3},
        {"a node's failure ends the run",
         [](Update& u) {
             u.target.codes["check"] = {kOk, kNode, kNode, kNode};
         },
         kExitNode, "",
         "opened, init 500000, " + node1 + ", " + refused2 + ", end 2 exit 5 at check"},
        {"--keep-going goes on and gives the worst code",
         [](Update& u) {
             u.settings.keep_going = true;
             u.target.codes["check"] = {kOk, kNode, kNode, kNode};
         },
         kExitNode, "",
         "opened, init 500000, " + node1 + ", " + refused2 + " goes on, end 2 exit 5 at check, " +
             node3 + ", nodes 1:0 2:5 3:0"},
        {"--keep-going stops at an adapter gone",
         [](Update& u) {
             u.settings.keep_going = true;
             u.target.codes["check"] = {kOk, kTimeout};
             u.target.answers_script = {false};
         },
         kExitAdapter, "",
         "opened, init 500000, " + node1 +
             ", begins 2, failed adapter-gone check exit 4 code -22 untouched done 0 block 0, "
             "end 2 exit 4 at check"},
        {"--keep-going stops at a stop",
         [](Update& u) {
             u.settings.keep_going = true;
             u.target.stop_after = "execute 1";
         },
         kExitInterrupted, "",
         "opened, init 500000, checked 1, erasing 1, erased 1, block 1, block 2, started 1, "
         "done 1, end 1 exit 0 at restore, begins 2, failed stopped check exit 130 code 0 "
         "untouched done 0 block 0, end 2 exit 130 at check"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Update u;
        u.settings.nodes = {1, 2, 3};
        c.script(u);
        const RunEnd end = u.run();
        EXPECT_EQ(end.exit_code, c.exit_code);
        EXPECT_EQ(joined(u.listener.told), c.told);
        // Past a node's own failure --keep-going ends the run with the nodes' line.
        const bool went_on = u.settings.keep_going && c.exit_code == kExitNode;
        EXPECT_EQ(end.failure.has_value(), c.exit_code != kExitOk && !went_on);
    }
}

// The previous node took the adapter to the new bit rate: the next one is found at the
// first, and only after the last node is the adapter said to be back.
TEST(UpdateSession, EachNodeStartsAtTheFirstBitRate) {
    Update u;
    u.settings.nodes = {1, 2};
    u.settings.new_bitrate = 1000000;
    EXPECT_EQ(u.run().exit_code, kExitOk);
    EXPECT_EQ(joined(u.target.calls),
              "open, init 500000, check 1, switch 1 1000000, erase 1, " + kWrites +
                  ", execute 1, bitrate 500000, check 2, switch 2 1000000, erase 2, write 2 "
                  "0x08000000, write 2 0x08000010, execute 2, bitrate 500000");
    std::size_t backs = 0;
    for (const Step& s : u.listener.steps) backs += s.kind == StepKind::kAdapterBack;
    EXPECT_EQ(backs, 1u);
}

// Verdicts the library cannot be certain of restart the node's update, five times at
// most; then the block's own failure stands.
TEST(UpdateSession, RestartsEndAfterFive) {
    Update u;
    u.settings.retries = 0;
    u.target.codes["write"] = std::deque<std::int32_t>(6, kFailed);
    const RunEnd end = u.run();
    EXPECT_EQ(end.exit_code, kExitWrite);
    std::size_t restarts = 0, erases = 0;
    for (const std::string& line : u.listener.told) restarts += line == "restart";
    for (const std::string& call : u.target.calls) erases += call == "erase 1";
    EXPECT_EQ(restarts, 5u);
    EXPECT_EQ(erases, 6u);
    EXPECT_EQ(u.listener.told.back(), "end 1 exit 6 at write");
}

// Times on the session's clock: the erase's, the writes', the node's in all, and the
// rate the record is given, on success and after a failure part way.
TEST(UpdateSession, TimesAndRatesComeFromTheClock) {
    Update u;
    EXPECT_EQ(u.run().exit_code, kExitOk);
    for (const Step& s : u.listener.steps) {
        if (s.kind == StepKind::kErased) {
            EXPECT_DOUBLE_EQ(s.seconds, 2.0);
        }
        if (s.kind == StepKind::kDone) {
            EXPECT_DOUBLE_EQ(s.write_seconds, 0.5);
            EXPECT_DOUBLE_EQ(s.seconds, u.target.clock);
            EXPECT_EQ(s.retries, 0u);
        }
    }
    ASSERT_EQ(u.listener.ends.size(), 1u);
    EXPECT_DOUBLE_EQ(u.listener.ends[0].rate, 24 / 0.5);
    EXPECT_EQ(u.listener.ends[0].blocks, 2u);

    Update failing;
    failing.settings.retries = 1;
    failing.target.codes["write"] = {kOk, kNode, kNode};
    EXPECT_EQ(failing.run().exit_code, kExitWrite);
    ASSERT_EQ(failing.listener.ends.size(), 1u);
    const NodeEnd& end = failing.listener.ends[0];
    EXPECT_EQ(end.blocks, 1u);
    EXPECT_EQ(end.retries, 1u);
    EXPECT_DOUBLE_EQ(end.rate, 16 / 0.75);  // the bytes written over the time of three writes
    EXPECT_DOUBLE_EQ(end.seconds, failing.target.clock);
}

// A block's verdict is waited for at the bit rate the bus is at when it goes.
TEST(UpdateSession, BlockWaitFollowsTheBitRateInUse) {
    for (const std::uint32_t rate : {0u, 125000u, 1000000u}) {
        SCOPED_TRACE(rate);
        Update u;
        u.settings.baud = 2000000;
        if (rate) u.settings.new_bitrate = rate;
        EXPECT_EQ(u.run().exit_code, kExitOk);
        const LineLimit limit = line_limit(2000000, rate ? rate : 500000, 16);
        EXPECT_EQ(u.target.waits, (std::vector<std::uint32_t>{block_wait(1000, 16, limit),
                                                              block_wait(1000, 8, limit)}));
    }
}

// A stop that abandons a call mid-way is told as of that moment: during the erase the
// node's flash may be partly erased.
TEST(UpdateSession, StopDuringACallIsToldAsOfThatCall) {
    Update u;
    UpdateSession session(u.settings, u.image, u.blocks, u.target, u.listener);
    std::optional<Failure> told;
    std::optional<NodeEnd> ended;
    u.target.during = [&](const std::string& call) {
        if (call != "erase 1") return;
        told = session.stopped(kExitInterrupted);
        ended = session.end_of_node(kExitInterrupted);
    };
    session.run();
    ASSERT_TRUE(told && ended);
    EXPECT_EQ(told->kind, FailureKind::kStopped);
    EXPECT_EQ(told->at.stage, Stage::kErasing);
    EXPECT_EQ(told->at.node, std::optional<std::uint16_t>(1));
    EXPECT_EQ(ended->phase, Call::kErase);
    EXPECT_EQ(ended->exit_code, kExitInterrupted);
}

}  // namespace

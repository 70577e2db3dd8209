// The serial channel's open and write paths against a scripted port.
#include <gtest/gtest.h>

#include <string>

#include "capture.h"
#include "scripted_port.h"
#include "serial/rt_com.h"

namespace {

using kova::test::FailAt;
using kova::test::PortScript;
using kova::test::ScriptedOpener;
using kova::test::stdout_of;
using kova::test::WriteBehaviour;

struct Channel {
    PortScript script;
    ScriptedOpener opener{script};
    RT_COM com{opener};
};

TEST(ScriptedOpen, FailsAtEachStepWithTheErrorAndNoPortLeft) {
    struct Case {
        FailAt step;
        std::uint32_t error;
    };
    const Case cases[] = {{FailAt::kOpen, 2},
                          {FailAt::kSetupQueues, 5},
                          {FailAt::kGetState, 5},
                          {FailAt::kSetState, 5}};
    for (const Case& c : cases) {
        Channel ch;
        ch.script.fail_at = c.step;
        bool opened = true;
        EXPECT_EQ(stdout_of([&] { opened = ch.com.Open(3, 115200); }), "");
        EXPECT_FALSE(opened);
        EXPECT_FALSE(ch.com.IsOpened());
        EXPECT_EQ(ch.com.SysErrCode(), c.error);
        EXPECT_EQ(ch.script.ports_alive, 0);
    }
}

template <typename F>
bool eventually(F&& condition) {
    for (int i = 0; i < 300 && !condition(); ++i) kova::platform::sleep_ms(10);
    return condition();
}

// An adapter unplugged and plugged in again: the open with the same settings must
// reach the device again instead of keeping the dead handle.
TEST(ScriptedOpen, APortThatFailedIsOpenedAnewWithTheSameSettings) {
    Channel ch;
    const std::uint8_t byte = 0;
    ASSERT_TRUE(ch.com.Open(3, 115200));
    ASSERT_TRUE(ch.com.Open(3, 115200));
    EXPECT_EQ(ch.script.opens, 1);  // still one open while the port works
    ASSERT_TRUE(eventually([&] { return ch.script.read_event != kova::platform::kInvalidHandle; }));
    kova::test::fail_reads(ch.script);
    ASSERT_TRUE(eventually([&] { return ch.com.PortFailed(); }));
    EXPECT_EQ(ch.com.SysErrCode(), ch.script.error);
    std::uint32_t sent = 1;
    const std::string line = stdout_of([&] { sent = ch.com.WriteBuf(&byte, 1, 100); });
    EXPECT_EQ(sent, 0u);
    EXPECT_EQ(line, "RT_COM::WriteBuf the port has failed\n");
    const std::size_t writes = ch.script.write_lengths.size();
    EXPECT_EQ(writes, 0u);  // nothing reached the dead device

    ch.script.reads_fail = false;
    ASSERT_TRUE(ch.com.Open(3, 115200));
    EXPECT_EQ(ch.script.opens, 2);
    EXPECT_EQ(ch.script.ports_alive, 1);
    EXPECT_FALSE(ch.com.PortFailed());
    EXPECT_EQ(ch.com.WriteBuf(&byte, 1, 100), 1u);
    ch.com.Close();
}

TEST(ScriptedOpen, AppliesLineSettingsAndTimeouts) {
    Channel ch;
    ASSERT_TRUE(ch.com.Open(3, 921600));
    EXPECT_EQ(ch.script.applied.DCBlength, 28u);
    EXPECT_EQ(ch.script.applied.BaudRate, 921600u);
    EXPECT_EQ(ch.script.applied.ByteSize, 8);
    EXPECT_EQ(ch.script.applied.Parity, 0);
    EXPECT_EQ(ch.script.applied.StopBits, 0);
    const auto& t = ch.script.timeouts;
    EXPECT_EQ(
        std::vector<std::uint32_t>({t.read_interval, t.read_total_multiplier, t.read_total_constant,
                                    t.write_total_multiplier, t.write_total_constant}),
        std::vector<std::uint32_t>({1, 1, 1, 1000, 50000}));
    ch.com.Close();
    EXPECT_EQ(ch.script.ports_alive, 0);
}

TEST(ScriptedOpen, PortNumbersThatDoNotFitThePathOpenNothing) {
    for (std::int32_t port : {100000, -10000, 2147483647}) {
        Channel ch;
        EXPECT_FALSE(ch.com.Open(port, 115200)) << port;
        EXPECT_TRUE(ch.script.write_lengths.empty());
        EXPECT_EQ(ch.script.ports_alive, 0);
    }
}

TEST(ScriptedWrite, ResultsAndMessages) {
    struct Case {
        const char* name;
        WriteBehaviour behaviour;
        std::uint32_t result;
        const char* printed;
    };
    const std::uint8_t packet[21] = {0xAA, 0xAA};
    const Case cases[] = {
        {"completes at once", WriteBehaviour::kComplete, 21, ""},
        {"completes within the time-out", WriteBehaviour::kPendingThenComplete, 21, ""},
        {"fails at once", WriteBehaviour::kFail, 0,
         "RT_COM::WriteBuf m_dwSysErrCode != ERROR_IO_PENDING\n"},
        {"comes back short", WriteBehaviour::kShort, 0, ""},
        {"never completes", WriteBehaviour::kPendingForever, 0, ""},
    };
    for (const Case& c : cases) {
        Channel ch;
        ch.script.write = c.behaviour;
        ASSERT_TRUE(ch.com.Open(3, 115200));
        std::uint32_t n = 99;
        EXPECT_EQ(stdout_of([&] { n = ch.com.WriteBuf(packet, sizeof packet, 20); }), c.printed)
            << c.name;
        EXPECT_EQ(n, c.result) << c.name;
    }
}

TEST(ScriptedWrite, AWriteStillPendingIsCancelledBeforeTheNextOne) {
    Channel ch;
    ch.script.write = WriteBehaviour::kPendingForever;
    ASSERT_TRUE(ch.com.Open(3, 115200));
    const std::uint8_t packet[21] = {};
    EXPECT_EQ(ch.com.WriteBuf(packet, sizeof packet, 10), 0u);
    EXPECT_EQ(ch.script.cancels_of_pending_write, 0);
    ch.script.write = WriteBehaviour::kComplete;
    EXPECT_EQ(ch.com.WriteBuf(packet, sizeof packet, 10), 21u);
    EXPECT_EQ(ch.script.cancels_of_pending_write, 1);
}

TEST(ScriptedWrite, GuardsBeforeTheDevice) {
    Channel ch;
    const std::uint8_t packet[21] = {};
    EXPECT_EQ(stdout_of([&] { ch.com.WriteBuf(packet, sizeof packet, 10); }),
              "RT_COM::WriteBuf Not opened\n");
    ASSERT_TRUE(ch.com.Open(3, 115200));
    EXPECT_EQ(stdout_of([&] { ch.com.WriteBuf(nullptr, 21, 10); }),
              "RT_COM::WriteBuf byBuf == NULL\n");
    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(ch.com.SendPackage(nullptr, 10), 0u); }), "buf == NULL\n");
    EXPECT_TRUE(ch.script.write_lengths.empty());
}

}  // namespace

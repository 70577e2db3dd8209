// The serial channel's open and write paths against a scripted port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture.h"
#include "scripted_port.h"
#include "serial/framing.h"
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

// Each step fails with a code of its own, so the code kept is the one of the step that failed.
TEST(ScriptedOpen, FailsAtEachStepWithTheErrorAndNoPortLeft) {
    struct Case {
        FailAt step;
        std::uint32_t error;
    };
    const Case cases[] = {{FailAt::kOpen, 2}, {FailAt::kSetQueues, 31}, {FailAt::kSetLine, 87}};
    for (const Case& c : cases) {
        Channel ch;
        ch.script.fail_at = c.step;
        ch.script.error = c.error;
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
    ch.script.error = 1167;         // the device is not connected
    kova::test::fail_reads(ch.script);
    ASSERT_TRUE(eventually([&] { return ch.com.PortFailed(); }));
    EXPECT_EQ(ch.com.ReadErrCode(), 1167u);
    EXPECT_EQ(ch.com.SysErrCode(), 0u) << "the reader's failure is not the callers'";
    std::uint32_t sent = 1;
    const std::string line = stdout_of([&] { sent = ch.com.WriteBuf(&byte, 1, 100); });
    EXPECT_EQ(sent, 0u);
    EXPECT_EQ(line, "RT_COM::WriteBuf the port has failed\n");
    const std::size_t writes = ch.script.write_lengths.size();
    EXPECT_EQ(writes, 0u);  // nothing reached the dead device

    kova::test::mend_reads(ch.script);
    ASSERT_TRUE(ch.com.Open(3, 115200));
    EXPECT_EQ(ch.script.opens, 2);
    EXPECT_EQ(ch.script.ports_alive, 1);
    EXPECT_FALSE(ch.com.PortFailed());
    EXPECT_EQ(ch.com.WriteBuf(&byte, 1, 100), 1u);
    ch.com.Close();
}

TEST(ScriptedOpen, AppliesLineSettingsAndReadPolicy) {
    Channel ch;
    ASSERT_TRUE(ch.com.Open(3, 921600));
    EXPECT_EQ(ch.script.applied.baud_rate, 921600u);
    // A packet is handed on 1 ms after its last byte; a silent read ends within a second.
    EXPECT_EQ(ch.script.read_policy.gap_ms, 1u);
    EXPECT_EQ(ch.script.read_policy.idle_ms, 1000u);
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
        std::uint32_t error;  // what SysErrCode holds afterwards
    };
    const std::uint8_t packet[21] = {0xAA, 0xAA};
    const Case cases[] = {
        {"completes", WriteBehaviour::kComplete, 21, "", 0},
        {"fails", WriteBehaviour::kFail, 0, "RT_COM::WriteBuf m_dwSysErrCode != ERROR_IO_PENDING\n",
         1117},
        {"comes back short", WriteBehaviour::kShort, 0, "", 0},
        {"gets nothing out in time", WriteBehaviour::kNothingInTime, 0, "", 0},
    };
    for (const Case& c : cases) {
        Channel ch;
        ch.script.write = c.behaviour;
        ch.script.error = 1117;  // an I/O device error
        ASSERT_TRUE(ch.com.Open(3, 115200));
        std::uint32_t n = 99;
        EXPECT_EQ(stdout_of([&] { n = ch.com.WriteBuf(packet, sizeof packet, 20); }), c.printed)
            << c.name;
        EXPECT_EQ(n, c.result) << c.name;
        EXPECT_EQ(ch.com.SysErrCode(), c.error) << c.name;
        EXPECT_EQ(ch.script.write_timeouts, std::vector<std::uint32_t>{20}) << c.name;
    }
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

// Bytes fed to one channel's decoder do not touch another's packet under way.
TEST(ScriptedDecoder, EachChannelFollowsItsOwnStream) {
    const auto packet = [](std::uint8_t tag) {
        const std::uint8_t record[16] = {tag};
        std::vector<std::uint8_t> out(kova::serial::max_packet_size(sizeof record));
        out.resize(kova::serial::encode_packet(record, sizeof record, {}, out.data()));
        return out;
    };
    Channel a, b;
    const std::vector<std::uint8_t> first = packet(1), second = packet(2);
    const std::size_t half = first.size() / 2;
    for (std::size_t i = 0; i < half; ++i) EXPECT_FALSE(a.com.UnpackByte(first[i]));
    std::vector<bool> completed;
    for (std::uint8_t byte : second) completed.push_back(b.com.UnpackByte(byte));
    EXPECT_TRUE(completed.back());
    for (std::size_t i = half; i + 1 < first.size(); ++i) EXPECT_FALSE(a.com.UnpackByte(first[i]));
    EXPECT_TRUE(a.com.UnpackByte(first.back())) << "the other channel's packet broke this one";
}

}  // namespace

// A whole firmware update through the real shared library, over a pseudo-terminal,
// against the virtual adapter with one bootloader node; then the replies that come
// too late and a busy bus, for real.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "capture.h"
#include "kova.h"
#include "kova_sim/adapter.h"
#include "update.h"

namespace {

using namespace std::chrono_literals;
using namespace kova::test;
using kova::sim::NodeConfig;
using kova::sim::VirtualAdapter;
using kova::sim::VirtualNode;

template <typename F>
bool eventually(F&& condition) {
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < end && !condition()) std::this_thread::sleep_for(2ms);
    return condition();
}

class FirmwareUpdate : public testing::Test {
  protected:
    void SetUp() override {
        NodeConfig config;
        config.address = kUpdateNode;
        config.flash_base = kFlashBase;
        config.flash_size = kImageSize;
        config.version = kNodeVersion;
        config.commands = kova::tables::kReferenceCodes;
        node = &sim.add_node(config);
        CANMessage drain;
        RecvCANMessage(&drain, 0);  // a signal an earlier test may have left
        ASSERT_TRUE(KOVA_OpenDevice(sim.port_number(), 115200));
        ASSERT_EQ(KOVA_Init(500000, kNodeCommands), KOVA_OK);
    }
    void TearDown() override { KOVA_CloseDevice(); }

    VirtualAdapter sim;
    VirtualNode* node = nullptr;
};

TEST_F(FirmwareUpdate, LeavesTheImageInTheNodesFlash) {
    const std::vector<std::uint8_t> firmware = firmware_image();
    const std::string out = stdout_of([&] { update_node(firmware); });
    EXPECT_EQ(out, "");
    ASSERT_TRUE(eventually([&] { return node->executed().has_value(); }));
    EXPECT_EQ(*node->executed(), kFlashBase);
    EXPECT_TRUE(node->flash() == firmware);
    EXPECT_EQ(node->stats().blocks_ok, kImageSize / kBlockSize);
    EXPECT_EQ(node->stats().crc_errors, 0u);
}

TEST_F(FirmwareUpdate, AReplyThatCameTooLateAnswersNoLaterCommand) {
    node->set_erase_time(kSlowErase);
    late_reply_answers_nothing();
    EXPECT_EQ(node->stats().blocks_ok, 1u);
}

// Chatter from another node every millisecond while the node erases: a wait that
// counted every poll as 10 ms would give up after 200 polls, long before the reply.
// The chatter stops well before the reply, since a frame landing right after it would
// overwrite it in the one-frame mailbox.
TEST_F(FirmwareUpdate, ABusyBusDoesNotCutAWaitShort) {
    node->set_erase_time(500ms);
    std::atomic<bool> stop{false};
    std::thread chatter([&] {
        CANMessage other{};
        other.ID = 0x7A;  // node 7, a code nobody waits for
        other.Format = 1;
        const auto end = std::chrono::steady_clock::now() + 300ms;
        while (!stop && std::chrono::steady_clock::now() < end) {
            sim.inject_frame(other);
            std::this_thread::sleep_for(1ms);
        }
    });
    EXPECT_EQ(KOVA_Erase(kUpdateNode, 0, 2000), KOVA_OK);
    stop = true;
    chatter.join();
}

// With no reply at all, the same chatter must not end the wait early either.
TEST_F(FirmwareUpdate, ABusyBusWaitLastsItsTime) {
    std::atomic<bool> stop{false};
    std::thread chatter([&] {
        CANMessage other{};
        other.ID = 0x7A;
        other.Format = 1;
        while (!stop) {
            sim.inject_frame(other);
            std::this_thread::sleep_for(1ms);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(KOVA_Erase(9, 0, 600), KOVA_ERR_TIMEOUT);  // no node 9 on the bus
    const auto waited = std::chrono::steady_clock::now() - start;
    stop = true;
    chatter.join();
    // Counting polls instead of time would end after some 60 ms.
    EXPECT_GE(waited, 450ms);
}

}  // namespace

// A whole firmware update through the real shared library, over a pseudo-terminal,
// against the virtual adapter with one bootloader node; then the replies that come
// too late and a busy bus, for real.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "capture.h"
#include "kova.h"
#include "kova_sim/adapter.h"

namespace {

using namespace std::chrono_literals;
using kova::sim::NodeConfig;
using kova::sim::VirtualAdapter;
using kova::sim::VirtualNode;
using kova::test::stdout_of;

constexpr std::uint16_t kNode = 2;
constexpr std::uint32_t kBase = 0x08000000;
constexpr std::uint32_t kImageSize = 256 * 1024;
constexpr std::uint32_t kBlock = 1024;
constexpr std::uint32_t kVersion = 0x00010203;

std::vector<std::uint8_t> image() {
    std::vector<std::uint8_t> bytes(kImageSize);
    std::uint32_t x = 0xC0FFEE;
    for (std::uint8_t& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return bytes;
}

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
        config.address = kNode;
        config.flash_base = kBase;
        config.flash_size = kImageSize;
        config.version = kVersion;
        node = &sim.add_node(config);
        CANMessage drain;
        RecvCANMessage(&drain, 0);  // a signal an earlier test may have left
        ASSERT_TRUE(KOVA_OpenDevice(sim.port_number(), 115200));
        ASSERT_EQ(KOVA_Init(500000, kova::sim::kDefaultCommands.data()), KOVA_OK);
    }
    void TearDown() override { KOVA_CloseDevice(); }

    VirtualAdapter sim;
    VirtualNode* node = nullptr;
};

TEST_F(FirmwareUpdate, LeavesTheImageInTheNodesFlash) {
    const std::vector<std::uint8_t> firmware = image();
    std::uint32_t version = 0, size = 0;
    const std::string out = stdout_of([&] {
        ASSERT_EQ(KOVA_NodeCheck(kNode, &version, &size, 1000), KOVA_OK);
        ASSERT_EQ(KOVA_Erase(kNode, 0, 2000), KOVA_OK);
        for (std::uint32_t offset = 0; offset < kImageSize; offset += kBlock) {
            ASSERT_EQ(KOVA_Write(kNode, kBase + offset, firmware.data() + offset, kBlock, 1000),
                      KOVA_OK)
                << "block at " << offset;
        }
        ASSERT_EQ(KOVA_Excute(kNode, kBase), KOVA_OK);
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(version, kVersion);
    EXPECT_EQ(size, kImageSize);
    ASSERT_TRUE(eventually([&] { return node->executed().has_value(); }));
    EXPECT_EQ(*node->executed(), kBase);
    EXPECT_TRUE(node->flash() == firmware);
    EXPECT_EQ(node->stats().blocks_ok, kImageSize / kBlock);
    EXPECT_EQ(node->stats().crc_errors, 0u);
}

TEST_F(FirmwareUpdate, AReplyThatCameTooLateAnswersNoLaterCommand) {
    node->set_erase_time(300ms);
    EXPECT_EQ(KOVA_Erase(kNode, 0, 100), KOVA_ERR_TIMEOUT);
    std::this_thread::sleep_for(500ms);  // the erase's ReplyOk is in, its signal pending
    std::uint32_t version = 0, size = 0;
    ASSERT_EQ(KOVA_NodeCheck(kNode, &version, &size, 1000), KOVA_OK);
    EXPECT_EQ(version, kVersion);  // the check's own reply, not the erase's
    EXPECT_EQ(size, kImageSize);

    EXPECT_EQ(KOVA_Erase(kNode, 0, 100), KOVA_ERR_TIMEOUT);
    std::this_thread::sleep_for(500ms);
    const std::uint8_t block[16] = {};
    EXPECT_EQ(KOVA_Write(kNode, kBase, block, sizeof block, 1000), KOVA_OK);
    EXPECT_EQ(node->stats().blocks_ok, 1u);
}

TEST_F(FirmwareUpdate, ABusyBusDoesNotCutAWaitShort) {
    node->set_erase_time(400ms);
    std::atomic<bool> stop{false};
    std::thread chatter([&] {
        CANMessage other{};
        other.ID = 0x7A;  // node 7, a code nobody waits for
        other.Format = 1;
        while (!stop) {
            sim.inject_frame(other);
            std::this_thread::sleep_for(1ms);
        }
    });
    EXPECT_EQ(KOVA_Erase(kNode, 0, 2000), KOVA_OK);
    stop = true;
    chatter.join();
}

}  // namespace

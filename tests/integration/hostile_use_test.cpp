// The real shared library against the virtual adapter under hostile use: another
// device's frames that look like the node's reply, copies of the node's replies, a
// busy bus, and an adapter that vanishes while a call waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "hostile.h"
#include "kova.h"
#include "kova_sim/adapter.h"
#include "watchdog.h"

namespace {

using namespace std::chrono_literals;
using namespace kova::test::hostile;
using kova::sim::AdapterOptions;
using kova::sim::ForeignTraffic;
using kova::sim::VirtualAdapter;
using kova::sim::VirtualNode;

class HostileUse : public testing::Test {
  protected:
    void Start(const AdapterOptions& options, std::uint32_t line_baud = 115200) {
        sim = std::make_unique<VirtualAdapter>(options);
        kova::sim::NodeConfig config;
        config.address = kNode;
        config.flash_base = kFlashBase;
        config.flash_size = 1024 * 1024;
        config.commands = kova::tables::kReferenceCodes;
        node = &sim->add_node(config);
        CANMessage drain;
        RecvCANMessage(&drain, 0);  // a signal an earlier case may have left
        ASSERT_TRUE(KOVA_OpenDevice(sim->port_number(), line_baud));
        ASSERT_EQ(KOVA_Init(500000, kCommands), KOVA_OK);
    }
    void TearDown() override { KOVA_CloseDevice(); }

    std::unique_ptr<VirtualAdapter> sim;
    VirtualNode* node = nullptr;
};

struct LookalikeCase {
    const char* name;
    bool extended;
    bool remote;
};

// Another device sends frames with the identifier of the node's ReplyOk, but not as
// the node does (extended data frames): none of them may pass a refused block.
TEST_F(HostileUse, FramesThatOnlyShareTheReplysIdentifierPassNoBlock) {
    const LookalikeCase cases[] = {
        {"remote, extended", true, true},
        {"data, standard", false, false},
        {"remote, standard", false, true},
    };
    for (const LookalikeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Start({false, 0, 500000, 3});
        ForeignTraffic lookalike;
        lookalike.rate_hz = 5000;
        lookalike.id = c.extended ? kReplyOkId : kReplyOkId & 0x7FF;
        lookalike.extended = c.extended;
        lookalike.remote = c.remote;
        sim->set_foreign_traffic(lookalike);
        node->fail_next_blocks(20);
        EXPECT_EQ(blocks_passed(20, 256), 0);
        // The same traffic must not keep the node's own verdicts out either.
        EXPECT_EQ(blocks_passed(5, 256, 20), 5);
        EXPECT_GT(sim->counters().foreign_frames, 500u);
        KOVA_CloseDevice();
    }
}

struct CopyCase {
    std::uint32_t delay_ms;
    std::uint32_t block_size;
    RxPackageCallBack callback;
};

// Writes blocks the node accepts, each until the library reports it written; after a
// failure the node is erased first, as the library's message asks once the node is in
// doubt. Returns the tries the blocks took. After every KOVA_OK the node holds the block.
int tries_to_land(VirtualNode& node, int blocks, std::uint32_t block_size, std::uint32_t first) {
    std::vector<std::uint8_t> block(block_size, 0x5A);
    int tries = 0;
    for (int i = 0; i < blocks && tries < 4 * blocks; ++tries) {
        const std::uint32_t at = kFlashBase + (first + static_cast<std::uint32_t>(i)) * block_size;
        if (KOVA_Write(kNode, at, block.data(), block_size, 200) == KOVA_OK) {
            const std::vector<std::uint8_t> flash = node.flash();
            const auto held = flash.begin() + (at - kFlashBase);
            EXPECT_TRUE(std::equal(block.begin(), block.end(), held))
                << "an OK for a block not held";
            ++i;
        } else {
            KOVA_Erase(kNode, 0, 1000);  // one that fails leaves the next try failing too
        }
        std::this_thread::sleep_for(10ms);
    }
    return tries;
}

// Every reply reaches the host three times. The copies of the ReplyOk to WriteInfo
// come while the block's data goes out and must not pass the block the node refuses,
// also when the reader is held up and decodes them only after the last data frame.
TEST_F(HostileUse, CopiesOfTheReplyToWriteInfoPassNoBlock) {
    const CopyCase cases[] = {
        {0, 1024, nullptr},
        {0, 4096, nullptr},
        {0, 4, &kova::test::hostile::holding_callback},  // one data frame, a reader held up
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.delay_ms << " ms apart, blocks of " << c.block_size
                                        << (c.callback ? ", a reader held up" : ""));
        Start({false, 0, 500000, 4});
        sim->faults().copies = 2;
        sim->faults().copy_delay_ms = c.delay_ms;
        SetRxPackageCallBack(c.callback, nullptr);
        node->fail_next_blocks(20);
        EXPECT_EQ(blocks_passed(20, c.block_size), 0);
        EXPECT_GT(node->stats().blocks_failed, 0u);
        // The copies must not keep the node's own verdicts out either. A copy that a
        // loaded machine delays past the gap the link has learned leaves the node in
        // doubt until an erase; a link that set aside most verdicts would need
        // far more tries than the blocks.
        node->fail_next_blocks(0);
        EXPECT_LE(tries_to_land(*node, 10, c.block_size, 20), 13);
        SetRxPackageCallBack(nullptr, nullptr);
        KOVA_CloseDevice();
    }
}

// Another node sends 3000 frames a second; at 921600 baud the line carries them all,
// and the node's every answer must still reach its check.
TEST_F(HostileUse, NoReplyIsLostOnABusyBus) {
    Start({true, 0, 500000, 5}, 921600);
    ForeignTraffic other;
    other.rate_hz = 3000;
    other.id = 0x70E;  // node 0x70's ReplyOk: a reply, but not from the node asked
    other.extended = true;
    sim->set_foreign_traffic(other);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(lost_checks(300), 0);
    EXPECT_GT(sim->counters().foreign_frames, 300u);
}

struct VanishCase {
    const char* name;
    std::function<std::int32_t()> call;
    bool adapter_silent;  // the adapter answers no configuration request
};

TEST_F(HostileUse, AVanishedAdapterEndsEveryWaitAndEveryLaterCall) {
    kova::test::Watchdog watchdog(60s, "a call went on waiting after the adapter vanished");
    static CANMessage frame;
    static std::uint32_t w1, w2, value, length = 4;
    const VanishCase cases[] = {
        {"RecvCANMessage without end", [] { return RecvCANMessage(&frame, 0xFFFFFFFF); }, false},
        {"an erase nobody answers", [] { return KOVA_Erase(9, 0, kLongWaitMs); }, false},
        {"a node check nobody answers", [] { return KOVA_NodeCheck(9, &w1, &w2, kLongWaitMs); },
         false},
        {"a configuration read",
         [] { return GetConfigValue(KOVA_CFG_BITRATE, &value, &length, kLongWaitMs); }, true},
    };
    for (const VanishCase& c : cases) {
        SCOPED_TRACE(c.name);
        Start({false, 0, 500000, 6});
        sim->faults().config_silent = c.adapter_silent;
        ends_promptly_when_the_adapter_vanishes(c.call, [&] { sim->vanish(); });
        every_call_fails_at_once();
        // Opening the same port again does not report the dead handle as open.
        EXPECT_FALSE(KOVA_OpenDevice(sim->port_number(), 115200));
        KOVA_CloseDevice();
    }
}

}  // namespace

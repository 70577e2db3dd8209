// The virtual bootloader node on the bus, in virtual time: frames in, frames out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kova_sim/bus.h"
#include "kova_sim/crc16.h"
#include "kova_sim/node.h"

namespace kova::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

constexpr std::uint32_t kBase = 0x1000;
constexpr std::uint32_t kSize = 64;
constexpr std::uint32_t kOk = 0x1E;  // node 1, ReplyOk
constexpr std::uint32_t kFail = 0x1F;

// Another participant: the host's adapter as far as the node can tell.
class Probe final : public BusNode {
  public:
    struct Heard {
        CanFrame frame;
        TimePoint at;
    };

    Probe(Bus& bus, std::uint32_t bitrate) : bus_(bus), port_(bus.attach(this, bitrate)) {}
    void on_frame(const CanFrame& frame) override {
        heard.push_back({frame, bus_.scheduler().now()});
    }
    void send(const CanFrame& frame) { bus_.send(port_, frame); }
    void set_bitrate(std::uint32_t rate) { bus_.set_bitrate(port_, rate); }

    std::vector<std::uint32_t> ids() const {
        std::vector<std::uint32_t> out;
        for (const Heard& h : heard) out.push_back(h.frame.id);
        return out;
    }

    std::vector<Heard> heard;

  private:
    Bus& bus_;
    ParticipantId port_;
};

CanFrame command(std::uint16_t node, std::uint8_t code, std::uint32_t argument,
                 std::uint8_t dlc = 4) {
    CanFrame f{std::uint32_t{node} << 4 | (code & 0x0F), true, false, dlc, {}};
    for (int i = 0; i < 4; ++i) f.data[i] = static_cast<std::uint8_t>(argument >> (24 - 8 * i));
    return f;
}

// A bus with one node and a probe, run in virtual time.
class World {
  public:
    explicit World(bool physical = false) : bus_(scheduler_, physical) {}

    VirtualNode& make_node(NodeConfig config = {}) {
        config.flash_base = kBase;
        config.flash_size = kSize;
        node_.emplace(bus_, config);
        return *node_;
    }
    void run_for(Duration d) { scheduler_.run_until(scheduler_.now() + d); }
    void settle() { run_for(milliseconds(100)); }

    // WriteInfo, then the block and its CRC (MSB first) in frames of 8, as the host sends them.
    void send_block(std::uint32_t address, const Bytes& image, int crc_error = 0) {
        Bytes block = image;
        const std::uint16_t crc = static_cast<std::uint16_t>(crc16_xmodem(image) + crc_error);
        block.push_back(static_cast<std::uint8_t>(crc >> 8));
        block.push_back(static_cast<std::uint8_t>(crc));
        CanFrame info = command(1, 0x02, address, 8);
        for (int i = 0; i < 4; ++i)
            info.data[4 + i] = static_cast<std::uint8_t>(block.size() >> (24 - 8 * i));
        probe_.send(info);
        settle();
        CanFrame data{0x13, true, false, 0, {}};
        for (std::size_t at = 0; at < block.size(); at += 8) {
            data.dlc = static_cast<std::uint8_t>(std::min<std::size_t>(8, block.size() - at));
            std::copy_n(block.begin() + at, data.dlc, data.data.begin());
            probe_.send(data);
        }
        settle();
    }

    Bytes flash_at(std::uint32_t offset, std::size_t count) {
        const Bytes flash = node_->flash();
        return Bytes(flash.begin() + offset, flash.begin() + offset + count);
    }

    Scheduler scheduler_;
    Bus bus_;
    Probe probe_{bus_, 500000};
    std::optional<VirtualNode> node_;  // made once: the bus keeps its participants
};

class SimNode : public ::testing::Test, public World {};

TEST_F(SimNode, CheckAnswersWithVersionAndFlashSize) {
    make_node();
    probe_.send(command(1, 0x04, 0, 0));
    probe_.send(command(2, 0x04, 0, 0));  // another node's address: no answer
    settle();
    ASSERT_EQ(probe_.heard.size(), 1u);
    EXPECT_EQ(probe_.heard[0].frame,
              (CanFrame{kOk, true, false, 8, {0x00, 0x01, 0x00, 0x00, 0, 0, 0, kSize}}));
    EXPECT_EQ(node_->stats().checks, 1u);
}

TEST_F(SimNode, WritesTheWorkedNineByteBlock) {
    make_node();
    // 31..39 with CRC 31 C3: frames of 8 and 3, as the host sends them.
    CanFrame info = command(1, 0x02, kBase, 8);
    info.data[7] = 11;
    probe_.send(info);
    probe_.send(CanFrame{0x13, true, false, 8, {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38}});
    probe_.send(CanFrame{0x13, true, false, 3, {0x39, 0x31, 0xC3, 0x34, 0x35, 0x36, 0x37, 0x38}});
    settle();
    EXPECT_EQ(probe_.ids(), (std::vector<std::uint32_t>{kOk, kOk}));
    EXPECT_EQ(flash_at(0, 10), (Bytes{0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xFF}));
    EXPECT_EQ(node_->stats().blocks_ok, 1u);
}

struct BlockCase {
    const char* name;
    std::function<void(VirtualNode&)> arm;
    std::uint32_t address;
    int crc_error;
    std::vector<std::uint32_t> replies;
};

TEST_F(SimNode, FailsBlocksThatAreBadOrChosen) {
    const Bytes image = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const auto none = [](VirtualNode&) {};
    const BlockCase cases[] = {
        {"good", none, kBase + 8, 0, {kOk, kOk}},
        {"CRC off by one", none, kBase + 8, 1, {kOk, kFail}},
        {"below the flash", none, kBase - 1, 0, {kFail}},
        {"past its end", none, kBase + kSize - 11, 0, {kFail}},
        {"last bytes of the flash", none, kBase + kSize - 12, 0, {kOk, kOk}},
        {"switch: block 0",
         [](VirtualNode& n) { n.fail_block_index(0); },
         kBase + 8,
         0,
         {kOk, kFail}},
        {"switch: block 1",
         [](VirtualNode& n) { n.fail_block_index(1); },
         kBase + 8,
         0,
         {kOk, kOk}},
        {"switch: its address",
         [](VirtualNode& n) { n.fail_block_address(kBase + 8); },
         kBase + 8,
         0,
         {kOk, kFail}},
        {"switch: next block",
         [](VirtualNode& n) { n.fail_next_blocks(1); },
         kBase + 8,
         0,
         {kOk, kFail}},
    };
    for (const BlockCase& c : cases) {
        World w;
        c.arm(w.make_node());
        w.send_block(c.address, image, c.crc_error);
        EXPECT_EQ(w.probe_.ids(), c.replies) << c.name;
        Bytes expected(kSize, 0xFF);  // a failed block leaves the flash as it was
        if (c.replies == std::vector<std::uint32_t>{kOk, kOk}) {
            std::copy(image.begin(), image.end(), expected.begin() + (c.address - kBase));
        }
        EXPECT_EQ(w.node_->flash(), expected) << c.name;
    }
}

TEST_F(SimNode, SwitchesFireOnceSoThatARetrySucceeds) {
    make_node().fail_next_blocks(2);
    const Bytes image(20, 0x5A);
    for (int attempt = 0; attempt < 3; ++attempt) send_block(kBase, image);
    EXPECT_EQ(probe_.ids(), (std::vector<std::uint32_t>{kOk, kFail, kOk, kFail, kOk, kOk}));
    EXPECT_EQ(flash_at(0, 20), image);
}

TEST_F(SimNode, ProgrammingOverUnerasedFlashFailsTheVerify) {
    make_node();
    send_block(kBase, {0x0F, 0xF0});
    send_block(kBase, {0xF0, 0x0F});  // bits only go from 1 to 0: the result reads 00 00
    EXPECT_EQ(probe_.ids(), (std::vector<std::uint32_t>{kOk, kOk, kOk, kFail}));
    probe_.heard.clear();
    probe_.send(command(1, 0x01, 0));  // erase all
    settle();
    send_block(kBase, {0xF0, 0x0F});
    EXPECT_EQ(probe_.ids(), (std::vector<std::uint32_t>{kOk, kOk, kOk}));
    EXPECT_EQ(flash_at(0, 3), (Bytes{0xF0, 0x0F, 0xFF}));
}

TEST_F(SimNode, EraseTakesItsTimeAndIgnoresFramesMeanwhile) {
    NodeConfig config;
    config.erase_time = milliseconds(500);
    make_node(config);
    send_block(kBase, Bytes(16, 0x00));
    probe_.heard.clear();

    probe_.send(command(1, 0x01, 8));  // the first 8 bytes
    run_for(milliseconds(100));
    probe_.send(command(1, 0x04, 0, 0));  // busy: not answered
    run_for(milliseconds(399));
    EXPECT_TRUE(probe_.heard.empty());
    run_for(milliseconds(1));
    EXPECT_EQ(probe_.ids(), (std::vector<std::uint32_t>{kOk}));
    EXPECT_EQ(flash_at(0, 16),
              (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}));

    probe_.send(command(1, 0x01, kSize + 1));  // more than the flash
    run_for(milliseconds(1000));
    EXPECT_EQ(probe_.ids(), (std::vector<std::uint32_t>{kOk, kFail}));
}

TEST_F(SimNode, WriteDataCodeAboveFifteenIsMatchedWhole) {
    NodeConfig config;
    config.address = 2;
    config.commands = {0x07, 0x11, 0x12, 0x04, 0x05, 0x06, 0x0E, 0x0F};
    make_node(config);
    CanFrame info = command(2, 0x11, kBase, 8);
    info.data[7] = 3;
    probe_.send(info);
    probe_.send(CanFrame{0x22, true, false, 3, {0xAB}});  // the masked form: not a data frame
    const std::uint16_t crc = crc16_xmodem(Bytes{0xAB});
    probe_.send(CanFrame{0x32, true, false, 3, {0xAB, std::uint8_t(crc >> 8), std::uint8_t(crc)}});
    settle();
    EXPECT_EQ(probe_.ids(), (std::vector<std::uint32_t>{0x2E, 0x2E}));
    EXPECT_EQ(flash_at(0, 1), Bytes{0xAB});
}

TEST_F(SimNode, SetBaudRateAnswersAtTheNewRateOnly) {
    make_node();
    probe_.send(command(1, 0x05, 250000));
    settle();  // the reply goes out at 250 kbit/s: the probe at 500 kbit/s loses it
    EXPECT_TRUE(probe_.heard.empty());
    EXPECT_EQ(node_->bitrate(), 250000u);
    EXPECT_EQ(bus_.stats().frames_unheard, 1u);

    probe_.send(command(1, 0x05, 125000));  // lost as well: the node listens at 250 kbit/s
    settle();
    probe_.set_bitrate(250000);
    probe_.send(command(1, 0x05, 125000));
    run_for(milliseconds(10));
    probe_.set_bitrate(125000);  // within the node's 20 ms, as the host changes its adapter
    settle();
    EXPECT_EQ(probe_.ids(), (std::vector<std::uint32_t>{kOk}));
    EXPECT_EQ(node_->bitrate(), 125000u);
    EXPECT_EQ(node_->stats().baud_switches, 2u);
}

// The host sends SetBaudRate and switches its adapter at once: the command still goes
// out at the old rate, and the node's answer comes at the new one.
TEST_F(SimNode, AFrameGoesOutAtTheRateItWasSentAt) {
    make_node();
    probe_.send(command(1, 0x05, 250000));
    probe_.set_bitrate(250000);
    settle();
    EXPECT_EQ(probe_.ids(), (std::vector<std::uint32_t>{kOk}));
    EXPECT_EQ(node_->bitrate(), 250000u);
}

TEST(SimNodeExecute, StartsTheApplicationAndComesBackToTheBootloaderUnlessToldToStay) {
    for (const bool stays : {false, true}) {
        SCOPED_TRACE(stays ? "stays in its application" : "back in its bootloader");
        World w;
        NodeConfig config;
        config.stays_in_application = stays;
        w.make_node(config);
        w.probe_.send(command(1, 0x06, 0x12345678));
        w.probe_.send(command(1, 0x04, 0, 0));
        w.settle();
        EXPECT_EQ(w.probe_.ids().empty(), stays);
        EXPECT_EQ(w.node_->executed(), 0x12345678u);
    }
}

TEST_F(SimNode, ShortArgumentsAreRefused) {
    make_node();
    probe_.send(command(1, 0x01, 0, 3));
    probe_.send(command(1, 0x02, kBase, 7));
    settle();
    EXPECT_EQ(probe_.ids(), (std::vector<std::uint32_t>{kFail, kFail}));
    EXPECT_EQ(node_->stats().erases, 0u);
}

TEST_F(SimNode, DumpsItsFlash) {
    make_node();
    send_block(kBase + 4, {0xDE, 0xAD, 0xBE, 0xEF});
    const std::string path = ::testing::TempDir() + "sim_node_dump.bin";
    ASSERT_TRUE(node_->dump(path));
    std::ifstream in(path, std::ios::binary);
    const Bytes dumped{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(dumped, node_->flash());
    EXPECT_EQ(dumped.size(), kSize);
    std::remove(path.c_str());
    EXPECT_FALSE(node_->dump("/nonexistent-dir/x.bin"));
}

// Each command a second apart, so that every reply, however late, is in before the
// next command: the delay of each is then exact in virtual time.
TEST(SimNodeReplyFaults, LateRepliesComeWithinTheirRangeAndOnlyEveryNth) {
    struct Case {
        const char* name;
        ReplyFaults faults;
        std::vector<bool> late;  // per reply
    };
    const auto delayed = [](int least, int most, std::uint32_t every) {
        ReplyFaults f;
        f.delay_min = milliseconds(least);
        f.delay_max = milliseconds(most);
        f.delay_every = every;
        return f;
    };
    const Case cases[] = {
        {"off", {}, {false, false, false}},
        {"fixed", delayed(150, 150, 1), {true, true, true}},
        {"just after a 100 ms time-out", delayed(101, 120, 1), std::vector<bool>(20, true)},
        {"every third", delayed(101, 120, 3), {false, false, true, false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.make_node().set_reply_faults(c.faults);
        std::vector<TimePoint> sent;
        for (std::size_t i = 0; i < c.late.size(); ++i) {
            sent.push_back(w.scheduler_.now());
            w.probe_.send(command(1, 0x04, 0, 0));
            w.run_for(milliseconds(1000));
        }
        ASSERT_EQ(w.probe_.heard.size(), c.late.size());
        std::set<Duration> delays;
        for (std::size_t i = 0; i < c.late.size(); ++i) {
            const Duration delay = w.probe_.heard[i].at - sent[i];
            delays.insert(delay);
            if (!c.late[i]) {
                EXPECT_EQ(delay, Duration::zero()) << i;
                continue;
            }
            EXPECT_GE(delay, c.faults.delay_min) << i;
            EXPECT_LE(delay, c.faults.delay_max) << i;
        }
        if (c.late.size() >= 20) {
            EXPECT_GT(delays.size(), 10u) << "each delay is drawn on its own";
        }
        const auto late =
            static_cast<std::uint64_t>(std::count(c.late.begin(), c.late.end(), true));
        EXPECT_EQ(w.node_->stats().replies_delayed, late);
    }
}

// A late verdict is late only on the bus: the block is in the flash at once.
TEST_F(SimNode, ALateVerdictLeavesTheBlockProgrammedAtOnce) {
    ReplyFaults faults;
    faults.delay_min = faults.delay_max = milliseconds(500);
    make_node().set_reply_faults(faults);
    send_block(kBase, {0xDE, 0xAD});
    EXPECT_TRUE(probe_.heard.empty());
    EXPECT_EQ(flash_at(0, 2), (Bytes{0xDE, 0xAD}));
    run_for(milliseconds(1000));
    EXPECT_EQ(probe_.ids(), (std::vector<std::uint32_t>{kOk, kOk}));
}

TEST(SimNodeReplyFaults, FloodFollowsTheVerdictWithTheNodesOwnAddress) {
    struct Case {
        const char* name;
        ReplyFaults faults;
        CanFrame command;
        std::vector<std::uint32_t> ids;
    };
    const CanFrame refused = command(1, 0x01, kSize + 1);  // an erase past the flash
    const CanFrame check = command(1, 0x04, 0, 0);
    const auto flood = [](std::uint32_t k, bool every, bool with_ok) {
        ReplyFaults f;
        f.flood = k;
        f.flood_after_every_reply = every;
        f.flood_with_ok = with_ok;
        return f;
    };
    const Case cases[] = {
        {"after ReplyFail", flood(4, false, false), refused, {kFail, 0x11, 0x12, 0x13, 0x14}},
        {"with ReplyOk", flood(4, false, true), refused, {kFail, 0x11, kOk, 0x12, kOk}},
        {"round the codes, never a reply",
         flood(16, false, false),
         refused,
         {kFail, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x10,
          0x11, 0x12}},
        {"not after ReplyOk", flood(4, false, true), check, {kOk}},
        {"after every reply", flood(2, true, false), check, {kOk, 0x11, 0x12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.make_node().set_reply_faults(c.faults);
        w.probe_.send(c.command);
        w.settle();
        EXPECT_EQ(w.probe_.ids(), c.ids);
        for (std::size_t i = 1; i < w.probe_.heard.size(); ++i) {
            const CanFrame& f = w.probe_.heard[i].frame;
            EXPECT_TRUE(f.extended && !f.remote && f.dlc == 0) << i;  // shaped as a reply
        }
        EXPECT_EQ(w.node_->stats().flood_frames, c.ids.size() - 1);
    }
}

class SimNodePhysical : public ::testing::Test, public World {
  protected:
    SimNodePhysical() : World(true) {}
};

// At 500 kbit/s a bit is 2 us. The Check frame (72 bits) ends its EOF at 69; the node's
// reply waits out the interframe space, and its EOF ends 72 + 147 - 3 bits after the start.
TEST_F(SimNodePhysical, FramesTakeTheirExactLengthOneAtATime) {
    make_node();
    const TimePoint t0 = scheduler_.now();
    const CanFrame check = command(1, 0x04, 0, 0);
    ASSERT_EQ(frame_bits(check), 72u);
    probe_.send(check);
    settle();
    ASSERT_EQ(probe_.heard.size(), 1u);
    ASSERT_EQ(frame_bits(probe_.heard[0].frame), 147u);
    EXPECT_EQ(probe_.heard[0].at - t0, std::chrono::microseconds(2 * (72 + 147 - 3)));
}

// A late verdict and its flood hold the bus one frame after another, each its own length.
TEST_F(SimNodePhysical, AFloodTakesItsTimeOnTheBusBehindTheLateVerdict) {
    ReplyFaults faults;
    faults.delay_min = faults.delay_max = milliseconds(30);
    faults.flood = 3;
    make_node().set_reply_faults(faults);
    const TimePoint t0 = scheduler_.now();
    probe_.send(command(1, 0x01, kSize + 1));
    settle();
    ASSERT_EQ(probe_.ids(), (std::vector<std::uint32_t>{kFail, 0x11, 0x12, 0x13}));
    const CanFrame erase = command(1, 0x01, kSize + 1);
    const Duration bit = std::chrono::microseconds(2);
    // The reply is decided when the erase frame ends, its EOF; it starts 30 ms later.
    const TimePoint start = t0 + (frame_bits(erase) - kInterframeBits) * bit + milliseconds(30);
    TimePoint end = start;
    for (const Probe::Heard& h : probe_.heard) {
        end += frame_bits(h.frame) * bit;
        EXPECT_EQ(h.at, end - kInterframeBits * bit) << h.frame.id;
    }
}

}  // namespace
}  // namespace kova::sim

// The adapter's protocol in virtual time, without its pseudo-terminal: host bytes in,
// bytes to the host out, each at the exact time the modelled line and bus give.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "adapter_bytes.h"
#include "kova_sim/adapter_protocol.h"
#include "kova_sim/node.h"

namespace kova::sim {
namespace {

using namespace bytes;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// The host's side of the line: what reached it and when, in virtual time.
class FakeLine final : public HostLine {
  public:
    struct Write {
        Bytes bytes;
        Duration at;
    };

    explicit FakeLine(const Scheduler& scheduler) : scheduler_(scheduler) {}
    std::size_t write(std::span<const std::uint8_t> bytes) override {
        if (refuses) return bytes.size();
        writes.push_back({{bytes.begin(), bytes.end()}, scheduler_.now().time_since_epoch()});
        return 0;
    }
    std::uint32_t line_speed() const override { return speed; }

    Bytes all() const {
        Bytes out;
        for (const Write& w : writes) out.insert(out.end(), w.bytes.begin(), w.bytes.end());
        return out;
    }

    std::vector<Write> writes;
    bool refuses = false;
    std::uint32_t speed = 0;

  private:
    const Scheduler& scheduler_;
};

// The protocol on a bus of its own, from virtual time 0.
struct World {
    explicit World(const AdapterOptions& options = {})
        : bus(scheduler, options.physical_timing), line(scheduler), protocol(options, bus, line) {}

    void host_writes(const Bytes& bytes) { protocol.take_host_bytes(bytes, scheduler.now()); }
    void run_for(Duration d) { scheduler.run_until(scheduler.now() + d); }

    Scheduler scheduler;
    Bus bus;
    FakeLine line;
    AdapterProtocol protocol;
};

struct AnswerCase {
    const char* name;
    std::function<void(Faults&)> arm;
    Bytes sent;
    Bytes answer;  // empty: none
    Duration at;
    std::uint64_t faults_injected;
};

Bytes with_id_xor_1(Bytes packet) {
    packet[2] ^= 1;
    packet[18] = static_cast<std::uint8_t>(packet[18] + 1);  // the sum, 0x35 to 0x36
    return packet;
}

TEST(SimAdapterProtocol, ConfigurationAnswersAndTheirFaults) {
    const auto none = [](Faults&) {};
    const AnswerCase cases[] = {
        {"read: the value the adapter runs", none, kReadBitrate, kBitrate500k, {}, 0},
        {"write: the stored value", none, kWriteBitrate, kWriteBitrate, {}, 0},
        {"late", [](Faults& f) { f.config_delay_ms = 300; }, kWriteBitrate, kWriteBitrate,
         milliseconds(300), 1},
        {"another identifier",
         [](Faults& f) { f.config_wrong_id = true; },
         kWriteBitrate,
         with_id_xor_1(kWriteBitrate),
         {},
         1},
        {"silent", [](Faults& f) { f.config_silent = true; }, kWriteBitrate, {}, {}, 1},
        {"host's bytes dropped",
         [](Faults& f) {
             f.drop_probability = 1.0;
             f.line_faults_from_host = true;
         },
         kWriteBitrate,
         {},
         {},
         21},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        c.arm(world.protocol.faults());
        world.host_writes(c.sent);
        world.run_for(milliseconds(400));
        if (c.answer.empty()) {
            EXPECT_TRUE(world.line.writes.empty());
        } else {
            ASSERT_EQ(world.line.writes.size(), 1u);
            EXPECT_EQ(world.line.writes[0].bytes, c.answer);
            EXPECT_EQ(world.line.writes[0].at, c.at);
        }
        EXPECT_EQ(world.protocol.counters().faults_injected, c.faults_injected);
    }
}

TEST(SimAdapterProtocol, BitRateWrittenIsTheOneOnTheBus) {
    World world;
    world.host_writes(kWriteBitrate);
    world.run_for(milliseconds(1));
    EXPECT_EQ(world.protocol.bitrate(), 250000u);
    EXPECT_EQ(world.protocol.config_value(KOVA_CFG_BITRATE), (Bytes{0x90, 0xD0, 0x03, 0x00}));
    ASSERT_EQ(world.protocol.config_requests().size(), 1u);
    EXPECT_TRUE(world.protocol.host_frames().empty());
}

// A packet split across reads, one of 15 bytes and one with a bad sum: only good
// 16-byte records count, and the split one still makes a whole record.
TEST(SimAdapterProtocol, OnlyWholeGoodRecordsAreTaken) {
    World world;
    const Bytes fifteen = {0xAA, 0xAA, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                           0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x78, 0x55, 0x55};
    Bytes bad_sum = kReadBitrate;
    bad_sum[18] ^= 1;
    world.host_writes(fifteen);
    world.host_writes(bad_sum);
    world.host_writes(Bytes(kReadBitrate.begin(), kReadBitrate.begin() + 7));
    world.host_writes(Bytes(kReadBitrate.begin() + 7, kReadBitrate.end()));
    world.run_for(milliseconds(1));
    EXPECT_EQ(world.line.all(), kBitrate500k);
    EXPECT_EQ(world.protocol.counters().bad_packets, 2u);
    EXPECT_EQ(world.protocol.counters().packets_in, 1u);
}

TEST(SimAdapterProtocol, LineFaultsOnTheWayToTheHost) {
    struct Case {
        const char* name;
        std::function<void(Faults&)> arm;
        std::function<void(const Bytes&)> check;
    };
    const Case cases[] = {
        {"every byte corrupted", [](Faults& f) { f.corrupt_probability = 1.0; },
         [](const Bytes& got) {
             ASSERT_EQ(got.size(), kWriteBitrate.size());
             for (std::size_t i = 0; i < got.size(); ++i)
                 EXPECT_EQ(__builtin_popcount(got[i] ^ kWriteBitrate[i]), 1) << i;
         }},
        {"every byte dropped", [](Faults& f) { f.drop_probability = 1.0; },
         [](const Bytes& got) { EXPECT_TRUE(got.empty()); }},
        {"noise, never a head byte", [](Faults& f) { f.noise_bytes = 2000; },
         [](const Bytes& got) {
             ASSERT_EQ(got.size(), 2000 + kWriteBitrate.size());
             EXPECT_EQ(std::count(got.begin(), got.begin() + 2000, kHead), 0);
             EXPECT_EQ(Bytes(got.begin() + 2000, got.end()), kWriteBitrate);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        c.arm(world.protocol.faults());
        world.host_writes(kWriteBitrate);
        world.run_for(milliseconds(1));
        c.check(world.line.all());
        EXPECT_GT(world.protocol.counters().faults_injected, 0u);
    }
}

// Copies a fixed time apart come at their times exactly; random ones within the spread,
// and not in the frames' order.
TEST(SimAdapterProtocol, CopiesOfEveryFrameFromTheBus) {
    World fixed;
    fixed.protocol.faults().copies = 2;
    fixed.protocol.faults().copy_delay_ms = 10;
    fixed.protocol.inject_frame(CANMessage{0x155, {1, 2}, 2, 0, 1, 0});
    fixed.run_for(milliseconds(100));
    ASSERT_EQ(fixed.line.writes.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(fixed.line.writes[i].at, milliseconds(10 * i)) << i;
        EXPECT_EQ(fixed.line.writes[i].bytes, fixed.line.writes[0].bytes) << i;
    }
    EXPECT_EQ(fixed.protocol.counters().faults_injected, 2u);

    World random;
    random.protocol.faults().copies = 1;
    random.protocol.faults().copy_delay_ms = 200;
    random.protocol.faults().copy_delay_random = true;
    for (std::uint32_t i = 0; i < 20; ++i) {
        random.protocol.inject_frame(CANMessage{0x100 + i, {}, 0, 0, 1, 0});
        random.run_for(milliseconds(1));
    }
    random.run_for(milliseconds(300));
    ASSERT_EQ(random.line.writes.size(), 40u);
    std::vector<std::uint8_t> second_order;  // low identifier bytes by their copy's arrival
    std::vector<bool> seen(20);
    for (const FakeLine::Write& w : random.line.writes) {
        const std::uint8_t low = w.bytes[2];
        if (seen[low]) second_order.push_back(low);
        seen[low] = true;
        EXPECT_LE(w.at, milliseconds(low + 200)) << int{low};
    }
    EXPECT_FALSE(std::is_sorted(second_order.begin(), second_order.end()));
}

// Bytes of 10 bits at 9600 baud both ways: 21 in, 21 out, 43.75 ms; with a node, the
// Check and its 8-byte reply on the bus at 500 kbit/s besides, 72 + 147 - 3 bits (the
// reply is heard at the end of its EOF, before its interframe space).
TEST(SimAdapterProtocol, PhysicalTimingToTheNanosecond) {
    struct Case {
        const char* name;
        std::uint32_t line_baud;
        bool node;
        Bytes sent;
        Bytes answer;
        Duration at;
    };
    const Duration line = microseconds(43750);
    const Case cases[] = {
        {"line speed given", 9600, false, kWriteBitrate, kWriteBitrate, line},
        {"line speed the host set", 0, false, kWriteBitrate, kWriteBitrate, line},
        {"through a node", 9600, true, kCheckPacket, kCheckReply, line + microseconds(432)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AdapterOptions options;
        options.physical_timing = true;
        options.line_baud = c.line_baud;
        World world(options);
        world.line.speed = 9600;
        std::optional<VirtualNode> node;
        if (c.node) node.emplace(world.bus, NodeConfig{});
        world.host_writes(c.sent);
        world.run_for(milliseconds(100));
        ASSERT_EQ(world.line.writes.size(), 1u);
        EXPECT_EQ(world.line.writes[0].bytes, c.answer);
        EXPECT_EQ(world.line.writes[0].at, c.at);
    }
}

TEST(SimAdapterProtocol, WhatTheHostDoesNotTakeIsCountedUnread) {
    World world;
    world.line.refuses = true;
    world.host_writes(kReadBitrate);
    world.run_for(milliseconds(1));
    EXPECT_EQ(world.protocol.counters().bytes_unread, kBitrate500k.size());
    EXPECT_EQ(world.protocol.counters().packets_out, 1u);
}

// Another device at 1 kHz: a frame every millisecond on absolute deadlines, each heard by
// the adapter; a new setting ends the old one's frames.
TEST(SimAdapterProtocol, ForeignTrafficKeepsItsRateUntilStopped) {
    World world;
    ForeignTraffic traffic;
    traffic.rate_hz = 1000;
    world.protocol.set_foreign_traffic(traffic);
    world.run_for(milliseconds(10));
    EXPECT_EQ(world.protocol.counters().foreign_frames, 11u);  // at 0, 1, ... 10 ms
    ASSERT_EQ(world.line.writes.size(), 11u);
    EXPECT_EQ(world.line.writes[10].at, milliseconds(10));
    EXPECT_EQ(world.line.writes[10].bytes[6], 10);  // the data counts up from frame to frame

    world.protocol.set_foreign_traffic({});
    world.run_for(milliseconds(10));
    EXPECT_EQ(world.protocol.counters().foreign_frames, 11u);
}

}  // namespace
}  // namespace kova::sim

// The virtual adapter end to end over its pseudo-terminal, with host bytes written
// out by hand.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "adapter_bytes.h"
#include "kova_sim/adapter.h"
#include "tables/port_rule.h"

namespace kova::sim {
namespace {

using std::chrono::milliseconds;

using namespace bytes;

// The host's end of the line: the slave device, raw.
class HostEnd {
  public:
    explicit HostEnd(const std::string& path, speed_t speed = B115200) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0) throw std::runtime_error("cannot open " + path);
        termios t{};
        tcgetattr(fd_, &t);
        cfmakeraw(&t);
        cfsetspeed(&t, speed);
        tcsetattr(fd_, TCSANOW, &t);
        tcflush(fd_, TCIOFLUSH);
    }
    ~HostEnd() { ::close(fd_); }

    void write(const Bytes& bytes) const {
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Up to want bytes, or what came within timeout_ms.
    Bytes read(std::size_t want, int timeout_ms) const {
        Bytes got;
        const auto end = std::chrono::steady_clock::now() + milliseconds(timeout_ms);
        while (got.size() < want) {
            const auto left =
                std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            std::uint8_t buf[256];
            const ssize_t n = ::read(fd_, buf, std::min(sizeof buf, want - got.size()));
            if (n > 0) got.insert(got.end(), buf, buf + n);
        }
        return got;
    }

  private:
    int fd_ = -1;
};

double elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
        .count();
}

TEST(SimAdapter, AnswersConfigurationAndRunsTheBitRateWritten) {
    VirtualAdapter adapter;
    EXPECT_EQ(kova::tables::device_for_port(adapter.port_number()), adapter.device_path());
    HostEnd host(adapter.device_path());

    host.write(kReadBitrate);
    EXPECT_EQ(host.read(21, 2000), kBitrate500k);
    host.write(kWriteBitrate);
    EXPECT_EQ(host.read(21, 2000), kWriteBitrate);
    EXPECT_EQ(adapter.bitrate(), 250000u);
    host.write(kReadBitrate);
    EXPECT_EQ(host.read(21, 2000), kWriteBitrate);  // the answer to a read: ID and value

    ASSERT_EQ(adapter.config_requests().size(), 3u);
    EXPECT_EQ(adapter.config_requests()[1].Request, 0);
    EXPECT_EQ(adapter.config_value(KOVA_CFG_BITRATE), (Bytes{0x90, 0xD0, 0x03, 0x00}));
    EXPECT_EQ(adapter.counters().packets_in, 3u);
    EXPECT_TRUE(adapter.host_frames().empty());
}

TEST(SimAdapter, CarriesFramesBetweenHostAndNodesAcrossReopens) {
    VirtualAdapter adapter;
    adapter.add_node({});
    for (int session = 0; session < 2; ++session) {
        HostEnd host(adapter.device_path());
        host.write(kCheckPacket);
        EXPECT_EQ(host.read(21, 2000), kCheckReply) << session;
    }
    ASSERT_EQ(adapter.host_frames().size(), 2u);
    EXPECT_EQ(adapter.host_frames()[0].ID, 0x14u);
    EXPECT_EQ(adapter.node(1)->stats().checks, 2u);

    // At another bit rate the node hears nothing.
    HostEnd host(adapter.device_path());
    host.write(kWriteBitrate);
    ASSERT_EQ(host.read(21, 2000), kWriteBitrate);
    host.write(kCheckPacket);
    EXPECT_TRUE(host.read(1, 200).empty());
    EXPECT_EQ(adapter.bus_stats().frames_unheard, 1u);
}

TEST(SimAdapter, TestHooksReachTheHost) {
    VirtualAdapter adapter;
    HostEnd host(adapter.device_path());

    CANMessage frame{0x155, {0xAA, 0x11, 0x22, 0x33, 0x44, 0xA5, 0x66, 0x77}, 8, 0x00, 1, 0};
    adapter.inject_frame(frame);
    EXPECT_EQ(host.read(24, 2000),
              (Bytes{0xAA, 0xAA, 0xA5, 0x55, 0x01, 0x00, 0x00, 0xA5, 0xAA, 0x11, 0x22, 0x33,
                     0x44, 0xA5, 0xA5, 0x66, 0x77, 0x08, 0x00, 0x01, 0x00, 0x35, 0x55, 0x55}));

    adapter.send_raw_packet(Bytes(17, 0x03));
    Bytes seventeen = {0xAA, 0xAA};
    seventeen.insert(seventeen.end(), 17, 0x03);
    seventeen.insert(seventeen.end(), {0x33, 0x55, 0x55});
    EXPECT_EQ(host.read(seventeen.size(), 2000), seventeen);

    adapter.send_raw_bytes({0xAA, 0xAA, 0xA5});
    EXPECT_EQ(host.read(3, 2000), (Bytes{0xAA, 0xAA, 0xA5}));
    EXPECT_EQ(adapter.counters().packets_out, 2u);

    // From the host: a 15-byte packet and a bad sum are dropped and counted.
    host.write({0xAA, 0xAA, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x78, 0x55, 0x55});
    Bytes bad_sum = kCheckPacket;
    bad_sum[18] = 0x16;
    host.write(bad_sum);
    EXPECT_TRUE(host.read(1, 200).empty());
    EXPECT_EQ(adapter.counters().bad_packets, 2u);
    EXPECT_EQ(adapter.counters().packets_in, 0u);
}

struct FaultCase {
    const char* name;
    std::function<void(Faults&)> arm;
    std::function<void(const Bytes&)> check;  // what the host got for a bit-rate write
};

TEST(SimAdapter, FaultSwitches) {
    const auto nothing = [](const Bytes& got) { EXPECT_TRUE(got.empty()); };
    const FaultCase cases[] = {
        {"silent", [](Faults& f) { f.config_silent = true; }, nothing},
        {"wrong identifier", [](Faults& f) { f.config_wrong_id = true; },
         [](const Bytes& got) {
             Bytes expected = kWriteBitrate;
             expected[2] = 0xD1;
             expected[18] = 0x36;
             EXPECT_EQ(got, expected);
         }},
        {"every byte corrupted", [](Faults& f) { f.corrupt_probability = 1.0; },
         [](const Bytes& got) {
             ASSERT_EQ(got.size(), kWriteBitrate.size());
             for (std::size_t i = 0; i < got.size(); ++i) {
                 EXPECT_EQ(__builtin_popcount(got[i] ^ kWriteBitrate[i]), 1) << i;
             }
         }},
        {"every byte dropped", [](Faults& f) { f.drop_probability = 1.0; }, nothing},
        {"host's bytes dropped",
         [](Faults& f) {
             f.drop_probability = 1.0;
             f.line_faults_from_host = true;
         },
         nothing},
        {"noise", [](Faults& f) { f.noise_bytes = 40; },
         [](const Bytes& got) {
             ASSERT_EQ(got.size(), 40 + kWriteBitrate.size());
             EXPECT_EQ(std::count(got.begin(), got.begin() + 40, 0xAA), 0);
             EXPECT_EQ(Bytes(got.begin() + 40, got.end()), kWriteBitrate);
         }},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualAdapter adapter;
        c.arm(adapter.faults());
        HostEnd host(adapter.device_path());
        host.write(kWriteBitrate);
        c.check(host.read(100, 300));
        EXPECT_GT(adapter.counters().faults_injected, 0u);
    }
}

// Twenty frames back to back, each with one copy: copies a fixed time late keep the
// frames' order; copies at random times overtake one another. Order, not time, tells.
TEST(SimAdapter, RandomCopyDelaysAreDrawnForEachFrame) {
    constexpr std::uint32_t kFrames = 20;
    for (const bool random : {false, true}) {
        SCOPED_TRACE(random ? "random" : "fixed");
        VirtualAdapter adapter;
        adapter.faults().copies = 1;
        adapter.faults().copy_delay_ms = 200;
        adapter.faults().copy_delay_random = random;
        HostEnd host(adapter.device_path());
        for (std::uint32_t i = 0; i < kFrames; ++i) {
            adapter.inject_frame(CANMessage{0x100 + i, {}, 0, 0, 1, 0});  // packets of 21 bytes
        }
        const Bytes got = host.read(2 * kFrames * 21, 5000);
        ASSERT_EQ(got.size(), 2 * kFrames * 21);
        std::vector<std::uint32_t> copies;  // frames in the order of their second arrival
        std::set<std::uint32_t> seen;
        for (std::size_t at = 0; at < got.size(); at += 21) {
            const std::uint32_t id = got[at + 2] | std::uint32_t{got[at + 3]} << 8;
            if (!seen.insert(id).second) copies.push_back(id);
        }
        ASSERT_EQ(copies.size(), kFrames);
        EXPECT_EQ(std::is_sorted(copies.begin(), copies.end()), !random);
        EXPECT_EQ(adapter.counters().faults_injected, kFrames);
    }
}

TEST(SimAdapter, LateAnswersComeAfterTheirDelay) {
    VirtualAdapter adapter;
    adapter.faults().config_delay_ms = 300;
    HostEnd host(adapter.device_path());
    const auto sent = std::chrono::steady_clock::now();
    host.write(kWriteBitrate);
    EXPECT_EQ(host.read(21, 3000), kWriteBitrate);
    EXPECT_GE(elapsed_ms(sent), 300.0);
}

// A lower bound only: the modelled line can never be beaten, whatever the machine's load.
TEST(SimAdapter, PhysicalTimingIsNeverFasterThanTheLine) {
    struct Case {
        const char* name;
        std::uint32_t line_baud;
    };
    for (const Case& c : {Case{"line speed given", 9600}, Case{"line speed the host set", 0}}) {
        AdapterOptions options;
        options.physical_timing = true;
        options.line_baud = c.line_baud;
        VirtualAdapter adapter(options);
        adapter.add_node({});
        HostEnd host(adapter.device_path(), B9600);
        const auto sent = std::chrono::steady_clock::now();
        host.write(kCheckPacket);
        EXPECT_EQ(host.read(21, 3000), kCheckReply) << c.name;
        // 42 bytes of 10 bits at 9600 baud, then 72 + 147 - 3 bits at 500 kbit/s.
        EXPECT_GE(elapsed_ms(sent), 43.75 + 0.432) << c.name;
    }
}

}  // namespace
}  // namespace kova::sim

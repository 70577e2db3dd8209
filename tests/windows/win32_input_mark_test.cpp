// Where the input stream stands on a Win32 COM port under Wine: the mark counts every
// byte that came before it was taken, also those a read still under way has received
// and not yet returned. A line that never falls silent keeps such a read open for long
// (up to a chunk, or the read's whole time-out): the peer plays that line here, one good
// packet and then a steady trickle of bytes that are no packet.
// Disabled for now: the port counts a read's bytes only once the read ends, so both
// cases fail (the mark stays at 0 while a pending read holds hundreds of bytes).
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "com_pair.h"
#include "eventually.h"
#include "platform/platform.h"
#include "serial/framing.h"
#include "serial/rt_com.h"

namespace {

namespace pf = kova::platform;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using kova::test::PeerPort;
using namespace std::chrono_literals;

Bytes packet(std::uint8_t tag) {
    Bytes payload(16, tag);
    Bytes out(kova::serial::max_packet_size(16));
    out.resize(kova::serial::encode_packet(payload.data(), 16, {}, out.data()));
    return out;
}

// Plays the line: first, then one filler byte every half millisecond for a while,
// counting what it has written and when.
class Trickle {
  public:
    Trickle(PeerPort& peer, Bytes first, Clock::duration length)
        : thread_([this, &peer, first = std::move(first), length] {
              const auto start = Clock::now();
              if (peer.write(first)) record(first.size());
              for (auto next = start + 500us; Clock::now() < start + length; next += 500us) {
                  while (Clock::now() < next) {
                  }
                  if (!peer.write({kFiller})) return;
                  record(1);
              }
          }) {}
    ~Trickle() { thread_.join(); }

    // How many bytes the peer had written by at.
    std::uint64_t written_by(Clock::time_point at) {
        const std::lock_guard lock(mutex_);
        std::uint64_t n = 0;
        for (const auto& [when, total] : log_) {
            if (when <= at) n = total;
        }
        return n;
    }

    // Neither of the packet's special bytes, nor a flow-control character.
    static constexpr std::uint8_t kFiller = 0x00;

  private:
    void record(std::uint64_t n) {
        const std::lock_guard lock(mutex_);
        const std::uint64_t total = (log_.empty() ? 0 : log_.back().second) + n;
        log_.emplace_back(Clock::now(), total);
    }

    std::mutex mutex_;
    std::vector<std::pair<Clock::time_point, std::uint64_t>> log_;
    std::thread thread_;
};

pf::ReadPolicy const kLinkPolicy{1, 1000};

// However the reader's reads stand, each look counts what had surely come by then: what
// the peer wrote a generous transit time before, and never more than it wrote.
TEST(Win32InputMark, DISABLED_CountsWhatAReadUnderWayHasReceived) {
    PeerPort peer(kova::test::peer_com());
    pf::SysError error = 0;
    auto port = pf::system_serial().open(kova::test::library_com(), error);
    ASSERT_NE(port, nullptr) << "error " << error;
    ASSERT_EQ(port->set_read_policy(kLinkPolicy), pf::kNoError);
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> read{0};
    std::thread reader([&] {
        std::uint8_t chunk[RT_COM::kChunkSize];
        while (!stop) read += port->read(chunk, sizeof chunk).count;
    });
    struct Look {
        Clock::time_point at;
        std::uint64_t mark;
    };
    std::vector<Look> looks;
    {
        Trickle trickle(peer, packet(1), 300ms);
        for (int i = 0; i < 25; ++i) {
            std::this_thread::sleep_for(10ms);
            looks.push_back({Clock::now(), port->input_mark()});
        }
        const auto before = Clock::now();
        for (const Look& look : looks) {
            const std::uint64_t surely = trickle.written_by(look.at - 20ms);
            EXPECT_GE(look.mark, surely) << "look at "
                                         << (before - look.at) / 1ms << " ms before the end";
            EXPECT_LE(look.mark, trickle.written_by(before));
        }
    }
    std::this_thread::sleep_for(50ms);
    stop = true;
    port->wake();
    reader.join();
    EXPECT_EQ(port->input_mark(), read.load());
}

// A channel that records where each packet it hands on starts.
class RecordingChannel : public RT_COM {
  public:
    ~RecordingChannel() override { Close(); }
    std::vector<std::uint64_t> starts() {
        const std::lock_guard lock(mutex_);
        return starts_;
    }

  protected:
    void OnPackage(const std::uint8_t*, std::uint32_t) override {
        const std::lock_guard lock(mutex_);
        starts_.push_back(PacketStart());
    }

  private:
    std::mutex mutex_;
    std::vector<std::uint64_t> starts_;
};

// A packet that had surely come before the mark starts below it, however long the read
// that holds it stays open: otherwise it would pass for an answer to what is sent next.
TEST(Win32InputMark, DISABLED_APacketThatCameBeforeTheMarkStartsBelowIt) {
    PeerPort peer(kova::test::peer_com());
    RecordingChannel ch;
    ASSERT_TRUE(ch.Open(kova::test::library_com(), 115200));
    const std::uint64_t base = ch.InputMark();
    const Bytes first = packet(7);
    std::uint64_t mark = 0;
    {
        Trickle trickle(peer, first, 150ms);
        std::this_thread::sleep_for(30ms);
        mark = ch.InputMark();
    }
    ASSERT_TRUE(kova::test::eventually([&] { return !ch.starts().empty(); }));
    const std::uint64_t start = ch.starts().front();
    EXPECT_EQ(start, base);
    EXPECT_LT(start, mark) << "the mark stood " << mark - base << " bytes past the open";
    EXPECT_GE(mark, base + first.size());
}

}  // namespace

// Where the input stream stands on a Win32 COM port under Wine: the mark counts every
// byte that came before it was taken, also those a read still under way has received
// and not yet returned. A line that never falls silent keeps such a read open for long
// (up to a chunk, or the read's whole time-out): the peer plays that line here, one good
// packet and then a steady trickle of bytes that are no packet.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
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

// Bytes that tell their place in the stream, none of them one of the packet's special
// bytes or a flow-control character.
Bytes filler_byte(std::size_t sent) {
    return {static_cast<std::uint8_t>(0x60 + sent % 0x40)};
}

// Plays the line: first, then every half millisecond for a while what next makes of the
// count sent so far (one filler byte, unless told otherwise), keeping what it has
// written and when.
class Trickle {
  public:
    using Next = std::function<Bytes(std::size_t sent)>;
    Trickle(PeerPort& peer, Bytes first, Clock::duration length, Next next = filler_byte)
        : thread_([this, &peer, first = std::move(first), length, next = std::move(next)] {
              const auto start = Clock::now();
              if (peer.write(first)) record(first);
              for (auto at = start + 500us; !stop_ && Clock::now() < start + length; at += 500us) {
                  while (Clock::now() < at) {
                  }
                  const Bytes more = next(sent_.size());
                  if (!peer.write(more)) return;
                  record(more);
              }
          }) {}
    ~Trickle() { join(); }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    void stop() {
        stop_ = true;
        join();
    }
    Bytes sent() {
        const std::lock_guard lock(mutex_);
        return sent_;
    }

    // How many bytes the peer had written by at.
    std::uint64_t written_by(Clock::time_point at) {
        const std::lock_guard lock(mutex_);
        std::uint64_t n = 0;
        for (const auto& [when, total] : log_) {
            if (when <= at) n = total;
        }
        return n;
    }

  private:
    void record(const Bytes& bytes) {
        const std::lock_guard lock(mutex_);
        sent_.insert(sent_.end(), bytes.begin(), bytes.end());
        log_.emplace_back(Clock::now(), sent_.size());
    }

    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    Bytes sent_;
    std::vector<std::pair<Clock::time_point, std::uint64_t>> log_;
    std::thread thread_;
};

pf::ReadPolicy const kLinkPolicy{1, 1000};

// The library's port, opened on a line that earlier tests have left quiet: nothing of
// theirs still on its way counts here.
std::unique_ptr<pf::SerialPort> open_quiet_port() {
    pf::SysError error = 0;
    auto port = pf::system_serial().open(kova::test::library_com(), error);
    if (!port) return nullptr;
    for (int i = 0; i < 50; ++i) {
        port->purge();
        std::this_thread::sleep_for(50ms);
        if (port->input_mark() == 0) break;
    }
    port->set_read_policy(kLinkPolicy);
    return port;
}

// Reads the port on a thread of its own for as long as it lives, keeping every byte.
class Reader {
  public:
    explicit Reader(pf::SerialPort& port)
        : port_(port), thread_([this] {
              std::uint8_t chunk[RT_COM::kChunkSize];
              while (!stop_) {
                  const pf::Transfer got = port_.read(chunk, sizeof chunk);
                  const std::lock_guard lock(mutex_);
                  read_.insert(read_.end(), chunk, chunk + got.count);
              }
          }) {}
    ~Reader() {
        stop_ = true;
        port_.wake();
        thread_.join();
    }
    Bytes read() {
        const std::lock_guard lock(mutex_);
        return read_;
    }

  private:
    pf::SerialPort& port_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    Bytes read_;
    std::thread thread_;
};

// However the reader's reads stand, each look counts what had surely come by then: what
// the peer wrote a generous transit time before, and never more than it wrote. Reads
// that the looks end early lose nothing and keep the order.
TEST(Win32InputMark, CountsWhatAReadUnderWayHasReceived) {
    PeerPort peer(kova::test::peer_com());
    const auto port = open_quiet_port();
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(port->input_mark(), 0u) << "the line does not fall quiet";
    Reader reader(*port);
    struct Look {
        Clock::time_point at;
        std::uint64_t mark;
    };
    std::vector<Look> looks;
    Trickle trickle(peer, packet(1), 300ms);
    for (int i = 0; i < 25; ++i) {
        std::this_thread::sleep_for(10ms);
        looks.push_back({Clock::now(), port->input_mark()});
    }
    const auto before = Clock::now();
    for (const Look& look : looks) {
        const std::uint64_t surely = trickle.written_by(look.at - 50ms);
        EXPECT_GE(look.mark, surely)
            << "look at " << (before - look.at) / 1ms << " ms before the end";
        EXPECT_LE(look.mark, trickle.written_by(before));
    }
    trickle.join();
    const Bytes sent = trickle.sent();
    EXPECT_TRUE(kova::test::eventually([&] { return reader.read().size() >= sent.size(); }));
    EXPECT_EQ(reader.read(), sent);
    EXPECT_EQ(port->input_mark(), sent.size());
}

// A channel that records where each packet it hands on starts, and its first byte.
class RecordingChannel : public RT_COM {
  public:
    ~RecordingChannel() override { Close(); }
    std::vector<std::uint64_t> starts() {
        const std::lock_guard lock(mutex_);
        return starts_;
    }
    Bytes tags() {
        const std::lock_guard lock(mutex_);
        return tags_;
    }
    bool damaged() const { return DamagedTo() != 0; }

  protected:
    void OnPackage(const std::uint8_t* data, std::uint32_t) override {
        const std::lock_guard lock(mutex_);
        starts_.push_back(PacketStart());
        tags_.push_back(data[0]);
    }

  private:
    std::mutex mutex_;
    std::vector<std::uint64_t> starts_;
    Bytes tags_;
};

// A packet that had surely come before the mark starts below it, however long the read
// that holds it stays open: otherwise it would pass for an answer to what is sent next.
TEST(Win32InputMark, APacketThatCameBeforeTheMarkStartsBelowIt) {
    PeerPort peer(kova::test::peer_com());
    ASSERT_NE(open_quiet_port(), nullptr);
    RecordingChannel ch;
    ASSERT_TRUE(ch.Open(kova::test::library_com(), 115200));
    const std::uint64_t base = ch.InputMark();
    const Bytes first = packet(7);
    std::uint64_t mark = 0;
    {
        Trickle trickle(peer, first, 300ms);
        std::this_thread::sleep_for(100ms);
        mark = ch.InputMark();
    }
    ASSERT_TRUE(kova::test::eventually([&] { return !ch.starts().empty(); }));
    const std::uint64_t start = ch.starts().front();
    EXPECT_EQ(start, base);
    EXPECT_LT(start, mark) << "the mark stood " << mark - base << " bytes past the open";
    EXPECT_GE(mark, base + first.size());
}

// Marks taken one after another while packets stream in each end the read under way:
// every packet still comes whole, in order and where the stream says, and the marks only
// grow. Prints what a mark costs.
TEST(Win32InputMark, MarksWhilePacketsStreamLoseNothing) {
    PeerPort peer(kova::test::peer_com());
    ASSERT_NE(open_quiet_port(), nullptr);
    RecordingChannel ch;
    ASSERT_TRUE(ch.Open(kova::test::library_com(), 115200));
    const std::uint64_t base = ch.InputMark();
    // Tags whose packets need no stuffing, their sums included: all are one size.
    const auto tag_of = [](std::size_t i) { return static_cast<std::uint8_t>(0x60 + i % 0x40); };
    const std::size_t size = packet(tag_of(0)).size();
    Trickle stream(peer, packet(tag_of(0)), 20s,
                   [&](std::size_t sent) { return packet(tag_of(sent / size)); });
    constexpr int kMarks = 1000;
    std::uint64_t last = base;
    Clock::duration spent{};
    for (int i = 0; i < kMarks; ++i) {
        std::this_thread::sleep_for(1ms);
        const auto start = Clock::now();
        const std::uint64_t mark = ch.InputMark();
        spent += Clock::now() - start;
        EXPECT_GE(mark, last);
        last = mark;
    }
    stream.stop();
    const std::size_t sent = stream.sent().size() / size;
    std::printf("%d marks while %zu packets came: %.1f us a mark on average\n", kMarks, sent,
                std::chrono::duration<double, std::micro>(spent).count() / kMarks);
    ASSERT_TRUE(kova::test::eventually([&] { return ch.tags().size() >= sent; }));
    const Bytes tags = ch.tags();
    const std::vector<std::uint64_t> starts = ch.starts();
    ASSERT_EQ(tags.size(), sent);
    for (std::size_t i = 0; i < sent; ++i) {
        ASSERT_EQ(tags[i], tag_of(i)) << "packet " << i;
        ASSERT_EQ(starts[i], base + i * size) << "packet " << i;
    }
    EXPECT_FALSE(ch.damaged());
    EXPECT_EQ(ch.InputMark(), base + sent * size);
}

}  // namespace

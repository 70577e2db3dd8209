// Where the input stream stands: the port's count of what its reads took and of what
// waits must add up to every byte that came, exactly, however a reader on another thread
// takes them meanwhile; and the channel's mark must cover every byte that came before it
// was taken, also the rest of a chunk that a held reader has not handed on yet.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "eventually.h"
#include "platform/platform.h"
#include "pty.h"
#include "serial/framing.h"
#include "serial/rt_com.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using kova::test::Pty;
namespace pf = kova::platform;

Bytes packet(std::uint8_t tag) {
    Bytes payload(16, tag);
    Bytes out(kova::serial::max_packet_size(16));
    out.resize(kova::serial::encode_packet(payload.data(), 16, {}, out.data()));
    return out;
}

Bytes packets(int n) {
    Bytes all;
    for (int i = 0; i < n; ++i) {
        const Bytes p = packet(static_cast<std::uint8_t>(i + 1));
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

std::unique_ptr<pf::SerialPort> open_port(const Pty& pty) {
    pf::SysError error = pf::kNoError;
    auto port = pf::system_serial().open(pty.port(), error);
    if (port) port->set_read_policy({1, 1000});
    return port;
}

// Reads of every size, from one byte to a whole chunk: while they run, each look at the
// count sees every byte that came once, in the one half or the other.
class PortInputMark : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(PortInputMark, StaysExactWhileAnotherThreadReads) {
    Pty pty;
    auto port = open_port(pty);
    ASSERT_TRUE(port);
    // Well within what the terminal's input buffer holds, so that all of it waits there.
    const Bytes sent = packets(100);
    const std::uint64_t total = sent.size();
    pty.write(sent);
    ASSERT_TRUE(kova::test::eventually([&] { return port->input_mark() == total; }));

    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::vector<std::uint8_t> chunk(GetParam());
        std::uint64_t got = 0;
        while (got < total) got += port->read(chunk.data(), GetParam()).count;
        done = true;
    });
    std::uint64_t looks = 0, off = 0;
    while (!done) {
        off += port->input_mark() != total;
        ++looks;
    }
    reader.join();
    EXPECT_EQ(off, 0u) << "of " << looks << " looks";
    EXPECT_EQ(port->input_mark(), total);
}

INSTANTIATE_TEST_SUITE_P(ReadSizes, PortInputMark, ::testing::Values(1u, 3u, 21u, 1024u));

// A channel whose reader can be held inside the hand-off of a packet, as a slow
// callback holds it; it records where each packet it handed on starts.
class HeldChannel : public RT_COM {
  public:
    ~HeldChannel() override {
        release();
        Close();
    }
    void hold() {
        const std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        const std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    std::vector<std::uint64_t> starts() {
        const std::lock_guard lock(mutex_);
        return starts_;
    }
    bool handed_on(std::size_t n) {
        return kova::test::eventually([&] { return starts().size() >= n; });
    }

  protected:
    void OnPackage(const std::uint8_t*, std::uint32_t) override {
        std::unique_lock lock(mutex_);
        starts_.push_back(PacketStart());
        changed_.wait(lock, [&] { return !held_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    std::vector<std::uint64_t> starts_;
};

TEST(ChannelInputMark, CoversWhatAHeldReaderHasNotHandedOn) {
    Pty pty;
    HeldChannel ch;
    ASSERT_TRUE(ch.Open(pty.port(), 115200));
    const std::uint64_t base = ch.InputMark();
    ch.hold();
    const Bytes burst = packets(3);
    pty.write(burst);
    ASSERT_TRUE(ch.handed_on(1));
    // The caller woken by the first packet looks at once: the rest of the burst came
    // before, wherever the reader stands in it.
    EXPECT_TRUE(kova::test::eventually([&] { return ch.InputMark() == base + burst.size(); }));
    const Bytes more = packet(9);
    pty.write(more);
    EXPECT_TRUE(kova::test::eventually(
        [&] { return ch.InputMark() == base + burst.size() + more.size(); }));
    ch.release();
    ASSERT_TRUE(ch.handed_on(4));
    EXPECT_EQ(ch.InputMark(), base + burst.size() + more.size());
    const std::uint64_t size = more.size();
    const std::vector<std::uint64_t> starts = ch.starts();
    for (std::uint64_t i = 0; i < starts.size(); ++i) {
        EXPECT_GE(starts[i], base + i * size) << "packet " << i;
        EXPECT_LT(starts[i], base + (i + 1) * size) << "packet " << i;
    }
}

// Packets that come after a mark start at or beyond it, and those before below it, also
// across a close and reopen, where the stream carries on from what was read.
TEST(ChannelInputMark, SplitsBeforeFromAfterAcrossReopen) {
    Pty pty;
    HeldChannel ch;
    std::vector<std::uint64_t> marks;
    for (int open = 0; open < 2; ++open) {
        ASSERT_TRUE(ch.Open(pty.port(), open == 0 ? 115200 : 921600));
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(kova::test::eventually([&] { return ch.starts().size() == marks.size(); }));
            marks.push_back(ch.InputMark());
            pty.write(packet(static_cast<std::uint8_t>(i)));
        }
        ASSERT_TRUE(ch.handed_on(marks.size()));
    }
    const std::vector<std::uint64_t> starts = ch.starts();
    ASSERT_EQ(starts.size(), marks.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
        EXPECT_GE(starts[i], marks[i]) << "packet " << i;
        if (i + 1 < marks.size()) {
            EXPECT_LT(starts[i], marks[i + 1]) << "packet " << i;
        }
    }
}

}  // namespace

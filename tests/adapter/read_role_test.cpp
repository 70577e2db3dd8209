// RecvCANMessage reads the port itself while it waits, and hands it back to the reader
// thread for everything else. Over a real pseudo-terminal with a flood of numbered frames:
// whoever reads, the reply queue and the callback see every frame once, in order, stamped
// when it came; a callback runs on the reader thread only; a port that vanishes while the
// caller reads fails as it would under the reader. Run it under the sanitizers too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "adapter/rt_can.h"
#include "eventually.h"
#include "platform/platform.h"
#include "pty.h"
#include "serial/framing.h"

namespace {

using namespace std::chrono_literals;
using kova::adapter::QueuedFrame;
using kova::adapter::Wait;

constexpr std::uint32_t kId = 0x1F00u;

CANMessage numbered(std::uint32_t seq) {
    CANMessage m{};
    m.ID = kId;
    std::memcpy(m.Data, &seq, sizeof seq);
    m.DataLen = 8;
    m.Format = 1;
    return m;
}

std::uint32_t number_of(const CANMessage& m) {
    std::uint32_t seq = 0;
    std::memcpy(&seq, m.Data, sizeof seq);
    return seq;
}

// The adapter: numbered frames, a few at a time with short pauses (about 1000 a second,
// so that a pause of 100 ms stays within the reply queue), each with the moment it went
// into the terminal.
class NumberedFlood {
  public:
    explicit NumberedFlood(const kova::test::Pty& pty) : pty_(pty) {
        thread_ = std::thread([this] { run(); });
    }
    ~NumberedFlood() { stop(); }
    NumberedFlood(const NumberedFlood&) = delete;
    NumberedFlood& operator=(const NumberedFlood&) = delete;

    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::uint32_t sent() const { return next_ - 1; }
    std::uint64_t sent_ns(std::uint32_t seq) {
        const std::lock_guard lock(mutex_);
        return sent_ns_.at(seq);
    }

  private:
    void run() {
        for (int burst = 0; !stop_; ++burst) {
            std::vector<std::uint8_t> bytes;
            const int frames = 1 + burst % 3;
            for (int i = 0; i < frames; ++i) {
                const CANMessage m = numbered(next_ + static_cast<std::uint32_t>(i));
                std::uint8_t packet[kova::serial::max_packet_size(sizeof m)];
                const std::uint32_t n = kova::serial::encode_packet(
                    reinterpret_cast<const std::uint8_t*>(&m), sizeof m, {}, packet);
                bytes.insert(bytes.end(), packet, packet + n);
            }
            {
                const std::lock_guard lock(mutex_);
                for (int i = 0; i < frames; ++i) sent_ns_.push_back(kova::platform::monotonic_ns());
            }
            pty_.write(bytes);
            next_ += static_cast<std::uint32_t>(frames);
            std::this_thread::sleep_for(2ms);
        }
    }

    const kova::test::Pty& pty_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint32_t> next_{1};
    std::mutex mutex_;
    std::vector<std::uint64_t> sent_ns_{0};  // by number; 0 is no frame
    std::thread thread_;
};

// What the package callback saw, and whether it ever ran off the reader thread: the
// thread that runs the waits is named here.
struct CallbackLog {
    std::mutex mutex;
    std::vector<std::uint32_t> numbers;
    std::atomic<std::uint64_t> waiting_thread{0};
    std::atomic<int> on_waiting_thread{0};

    static void record(void* user, const void* data, std::uint32_t) {
        auto* log = static_cast<CallbackLog*>(user);
        if (kova::platform::current_thread_id() == log->waiting_thread) ++log->on_waiting_thread;
        CANMessage m;
        std::memcpy(&m, data, sizeof m);
        const std::lock_guard lock(log->mutex);
        log->numbers.push_back(number_of(m));
    }
    // Numbers since the last look; every run of them must go up by one.
    std::vector<std::uint32_t> take() {
        const std::lock_guard lock(mutex);
        return std::exchange(numbers, {});
    }
};

class ReadRole : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(link_.Open(pty_.port(), 921600));
        link_.AwaitFrames({kId, kId});
    }
    void TearDown() override {
        link_.SetRxPackageCallBack(nullptr, nullptr);
        link_.Close();
    }

    // Takes what the reply queue holds: one frame after another, the next number each
    // time, stamped no later than late_ms after it went out.
    void drain_queue(std::uint32_t late_ms) {
        QueuedFrame entry;
        while (link_.WaitFrame(0, entry) == Wait::kSignalled) {
            const std::uint32_t seq = number_of(entry.frame);
            ASSERT_EQ(seq, next_) << "the queue skipped or repeated a frame";
            ASSERT_GT(entry.position + 1, position_) << seq;
            const std::uint64_t late = entry.time_ns - flood_.sent_ns(seq);
            max_late_ns_ = std::max(max_late_ns_, late);
            EXPECT_LT(late, std::uint64_t{late_ms} * 1000000) << "frame " << seq << " sat unread";
            position_ = entry.position + 1;
            ++next_;
        }
        ASSERT_EQ(link_.TakeLostFrames(), 0u);
    }

    kova::test::Pty pty_;
    RT_CAN link_;
    NumberedFlood flood_{pty_};
    std::uint32_t next_ = 0;  // the next number the queue owes; 0 until the first
    std::uint64_t position_ = 0;
    std::uint64_t max_late_ns_ = 0;
};

bool runs_up_by_one(const std::vector<std::uint32_t>& numbers) {
    for (std::size_t i = 1; i < numbers.size(); ++i) {
        if (numbers[i] != numbers[i - 1] + 1) return false;
    }
    return true;
}

// Waits for frames alternate with what the bootloader does (drain the reply queue) and
// with the callback on and off: every frame reaches the queue once and in order, and
// every frame that comes while the callback is installed reaches it.
TEST_F(ReadRole, EveryFrameOnceAndInOrderWhoeverReads) {
    CallbackLog log;
    log.waiting_thread = kova::platform::current_thread_id();
    QueuedFrame first;
    ASSERT_EQ(link_.WaitFrame(2000, first), Wait::kSignalled);
    next_ = number_of(first.frame) + 1;
    position_ = first.position + 1;
    std::uint32_t last_taken = 0;
    for (int round = 0; round < 300; ++round) {
        const bool callback = round % 5 == 4;
        if (callback) link_.SetRxPackageCallBack(&CallbackLog::record, &log);
        for (int i = 0; i < 1 + round % 7; ++i) {
            CANMessage m{};
            ASSERT_EQ(link_.RecvCANMessage(&m, 2000), KOVA_OK) << round;
            ASSERT_GE(number_of(m), last_taken) << "an older frame came after a newer one";
            last_taken = number_of(m);
        }
        if (callback) {
            link_.SetRxPackageCallBack(nullptr, nullptr);
            const std::vector<std::uint32_t> seen = log.take();
            EXPECT_TRUE(runs_up_by_one(seen)) << "the callback missed a frame, round " << round;
        }
        drain_queue(1000);
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(log.on_waiting_thread, 0);
    EXPECT_GT(next_, 1000u);
}

// A caller that leaves its wait keeps the port; frames that come after it are read and
// stamped by the reader soon after, not when the next call comes.
TEST_F(ReadRole, FramesAfterAWaitAreStampedWhenTheyCome) {
    for (int round = 0; round < 10; ++round) {
        CANMessage m{};
        ASSERT_EQ(link_.RecvCANMessage(&m, 2000), KOVA_OK);
        for (int i = 0; i < 20; ++i) ASSERT_EQ(link_.RecvCANMessage(&m, 2000), KOVA_OK);
        if (round == 0) {
            // The queue holds what came from the first frame of this round on.
            QueuedFrame entry;
            while (link_.WaitFrame(0, entry) == Wait::kSignalled) next_ = number_of(entry.frame);
            ++next_;
            continue;
        }
        std::this_thread::sleep_for(100ms);  // no call: only the reader can read now
        // Far beyond the reader's look and a loaded machine's delays, below the pause.
        drain_queue(60);
        if (HasFatalFailure()) return;
    }
}

// Another thread installs and removes callbacks while waits for frames run: a callback
// never runs on the waiting thread, and each installation sees its frames in order.
TEST_F(ReadRole, ACallbackNeverRunsOnTheWaitingThread) {
    CallbackLog log;
    std::atomic<bool> done{false};
    std::atomic<int> taken{0};
    std::thread waiter([&] {
        log.waiting_thread = kova::platform::current_thread_id();
        CANMessage m{};
        while (!done) taken += link_.RecvCANMessage(&m, 100) == KOVA_OK;
    });
    int gaps = 0;
    for (int round = 0; round < 100; ++round) {
        link_.SetRxPackageCallBack(&CallbackLog::record, &log);
        std::this_thread::sleep_for(3ms);
        link_.SetRxPackageCallBack(nullptr, nullptr);
        gaps += !runs_up_by_one(log.take());
        std::this_thread::sleep_for(2ms);
    }
    done = true;
    waiter.join();
    EXPECT_EQ(log.on_waiting_thread, 0);
    EXPECT_EQ(gaps, 0);
    EXPECT_GT(taken, 100);
}

// The adapter goes while the caller holds the port and waits in its read on a silent
// line: the caller's read fails the port, at once and as the reader's read would.
TEST_F(ReadRole, APortThatVanishesUnderTheCallersReadFails) {
    CANMessage m{};
    for (int i = 0; i < 50; ++i) ASSERT_EQ(link_.RecvCANMessage(&m, 2000), KOVA_OK);
    flood_.stop();
    std::thread unplug([&] {
        std::this_thread::sleep_for(200ms);
        pty_.hang_up();
    });
    const auto start = std::chrono::steady_clock::now();
    std::int32_t result = KOVA_OK;
    while (result == KOVA_OK) result = link_.RecvCANMessage(&m, 5000);
    const auto took = std::chrono::steady_clock::now() - start;
    unplug.join();
    EXPECT_EQ(result, KOVA_ERR_FAILED);
    EXPECT_LT(took, 3s) << "the wait ran out instead of seeing the port go";
    EXPECT_TRUE(link_.PortFailed());
    EXPECT_NE(link_.ReadErrCode(), 0u);
    EXPECT_EQ(link_.RecvCANMessage(&m, 100), KOVA_ERR_FAILED);
}

}  // namespace

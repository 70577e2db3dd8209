// The serial channel end to end through kova.dll under Wine, over a COM port linked
// to a pty; the test plays the adapter on the other end of the socat pair.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "callback_scripts.h"
#include "capture.h"
#include "com_pair.h"
#include "frames.h"
#include "kova.h"

namespace {

using kova::test::Bytes;
using kova::test::FrameCollector;
using kova::test::PeerPort;
using kova::test::PortScript;
using kova::test::Reopener;
using kova::test::SlowCallback;
using kova::test::stdout_of;

constexpr uint32_t kRate = 115200;

class ComPort : public testing::Test {
  protected:
    void SetUp() override {
        port_ = kova::test::library_com();
        peer_ = std::make_unique<PeerPort>(kova::test::peer_com());
        SetRxPackageCallBack(&FrameCollector::callback, &frames_);
    }
    void TearDown() override {
        stdout_of([] { KOVA_CloseDevice(); });
        SetRxPackageCallBack(nullptr, nullptr);
    }

    bool open(uint32_t rate = kRate) {
        bool ok = false;
        opened_ += stdout_of([&] { ok = KOVA_OpenDevice(port_, rate) == 1; });
        return ok;
    }

    int32_t port_ = 0;
    std::unique_ptr<PeerPort> peer_;
    FrameCollector frames_;
    std::string opened_;  // what the opens printed
};

TEST_F(ComPort, SameSettingsKeepTheOpenPortAndAnotherRateReopensIt) {
    ASSERT_TRUE(open());
    ASSERT_TRUE(open());
    EXPECT_EQ(opened_, "Open Success!\n");
    ASSERT_TRUE(open(57600));
    EXPECT_EQ(opened_, "Open Success!\nOpen Success!\n");

    // The reader runs after both kinds of second open.
    const CANMessage m = kova::test::plain_frame(1);
    ASSERT_TRUE(peer_->write(kova::test::plain_packet(m)));
    ASSERT_TRUE(frames_.wait_for(1));
    EXPECT_EQ(frames_.frames()[0], kova::test::bytes_of(m));
}

TEST_F(ComPort, PortsThatCannotBeOpenedLeaveNothingOpen) {
    ASSERT_TRUE(open());
    // No such device, and numbers whose text does not fit the port path.
    for (int32_t port : {9876, 100000, -10000}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(stdout_of([&] { EXPECT_EQ(KOVA_OpenDevice(port, kRate), 0); }), "");
    }
    const CANMessage m = kova::test::plain_frame(2);
    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(SendCANMessage(&m, 200), KOVA_ERR_FAILED); }),
              "RT_COM::WriteBuf Not opened\n");
    EXPECT_EQ(stdout_of([] { EXPECT_EQ(KOVA_CloseDevice(), 1); }), "");
    // The port that was open before is free again.
    EXPECT_TRUE(open());
}

// Reads that the port's time-outs end on a silent line are no failure of the device.
TEST_F(ComPort, ASilentLineLeavesThePortWorking) {
    ASSERT_TRUE(open());
    Sleep(2500);
    const CANMessage m = kova::test::plain_frame(6);
    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(SendCANMessage(&m, 200), KOVA_OK); }), "");
    const Bytes packet = kova::test::plain_packet(m);
    EXPECT_EQ(peer_->read(packet.size() + 1, 1500), packet);
    ASSERT_TRUE(peer_->write(packet));
    ASSERT_TRUE(frames_.wait_for(1));
    EXPECT_EQ(frames_.frames()[0], kova::test::bytes_of(m));
}

TEST_F(ComPort, ClosingTwiceIsTrueAndSilent) {
    ASSERT_TRUE(open());
    EXPECT_EQ(stdout_of([] {
                  EXPECT_EQ(KOVA_CloseDevice(), 1);
                  EXPECT_EQ(KOVA_CloseDevice(), 1);
              }),
              "");
    const CANMessage m = kova::test::plain_frame(3);
    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(SendCANMessage(&m, 200), KOVA_ERR_FAILED); }),
              "RT_COM::WriteBuf Not opened\n");
}

TEST_F(ComPort, SentFrameArrivesByteExact) {
    ASSERT_TRUE(open());
    const CANMessage m{0x155, {0xAA, 0x11, 0x22, 0x33, 0x44, 0xA5, 0x66, 0x77}, 8, 0, 1, 0};
    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(SendCANMessage(&m, 200), KOVA_OK); }), "");
    const Bytes expected{0xAA, 0xAA, 0xA5, 0x55, 0x01, 0x00, 0x00, 0xA5, 0xAA, 0x11, 0x22, 0x33,
                         0x44, 0xA5, 0xA5, 0x66, 0x77, 0x08, 0x00, 0x01, 0x00, 0x35, 0x55, 0x55};
    EXPECT_EQ(peer_->read(expected.size() + 1, 1500), expected);
}

TEST_F(ComPort, PacketAndAHalfDeliversOneFrameUntilTheRestComes) {
    ASSERT_TRUE(open());
    const CANMessage first = kova::test::plain_frame(4), second = kova::test::plain_frame(5);
    Bytes chunk = kova::test::plain_packet(first);
    const Bytes next = kova::test::plain_packet(second);
    const auto half = next.begin() + static_cast<std::ptrdiff_t>(next.size() / 2);
    chunk.insert(chunk.end(), next.begin(), half);

    ASSERT_TRUE(peer_->write(chunk));
    ASSERT_TRUE(frames_.wait_for(1));
    EXPECT_FALSE(frames_.wait_for(2, 300));
    ASSERT_TRUE(peer_->write(Bytes(half, next.end())));
    ASSERT_TRUE(frames_.wait_for(2));
    const auto got = frames_.frames();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], kova::test::bytes_of(first));
    EXPECT_EQ(got[1], kova::test::bytes_of(second));
}

TEST_F(ComPort, CallbackSurvivesCloseAndReopen) {
    ASSERT_TRUE(open());
    stdout_of([] { KOVA_CloseDevice(); });
    ASSERT_TRUE(open());
    ASSERT_TRUE(peer_->write(kova::test::plain_packet(kova::test::plain_frame(6))));
    EXPECT_TRUE(frames_.wait_for(1));
}

// The reader thread runs the callback; closing from inside it must not wait for itself.
TEST_F(ComPort, CloseFromInsideTheCallbackEndsTheReader) {
    frames_.on_frame([](FrameCollector&) { KOVA_CloseDevice(); });
    ASSERT_TRUE(open());
    ASSERT_TRUE(peer_->write(kova::test::plain_packet(kova::test::plain_frame(7))));
    ASSERT_TRUE(frames_.wait_for_hooks(1));
    frames_.on_frame(nullptr);
    const CANMessage m = kova::test::plain_frame(8);
    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(SendCANMessage(&m, 200), KOVA_ERR_FAILED); }),
              "RT_COM::WriteBuf Not opened\n");
    // The next open waits for the reader that closed its own port, then reads again.
    ASSERT_TRUE(open());
    ASSERT_TRUE(peer_->write(kova::test::plain_packet(kova::test::plain_frame(9))));
    EXPECT_TRUE(frames_.wait_for(2));
}

TEST_F(ComPort, ReopenFromInsideTheCallbackHandsOverToANewReader) {
    frames_.on_frame([](FrameCollector& self) {
        if (self.frames().size() == 1) KOVA_OpenDevice(kova::test::library_com(), 57600);
    });
    ASSERT_TRUE(open());
    ASSERT_TRUE(peer_->write(kova::test::plain_packet(kova::test::plain_frame(10))));
    // Bytes sent before the reopen has finished would be purged by it.
    ASSERT_TRUE(frames_.wait_for_hooks(1));
    ASSERT_TRUE(peer_->write(kova::test::plain_packet(kova::test::plain_frame(11))));
    EXPECT_TRUE(frames_.wait_for(2));
    EXPECT_EQ(frames_.frames().size(), 2u);
}

// A frame nobody took is no frame of the next open.
TEST_F(ComPort, EachOpenStartsWithNoFrame) {
    ASSERT_TRUE(open());
    ASSERT_TRUE(peer_->write(kova::test::plain_packet(kova::test::plain_frame(12))));
    ASSERT_TRUE(frames_.wait_for(1));
    stdout_of([] { KOVA_CloseDevice(); });
    ASSERT_TRUE(open());
    CANMessage m{};
    EXPECT_EQ(RecvCANMessage(&m, 0), KOVA_ERR_FAILED);
}

// A close from another thread ends a wait without end, also when a reopen follows at once.
TEST_F(ComPort, ACloseEndsAWaitOnAnotherThread) {
    for (const bool reopen : {false, true}) {
        SCOPED_TRACE(reopen ? "reopened" : "closed");
        ASSERT_TRUE(open());
        std::atomic<bool> done{false};
        int32_t result = KOVA_OK;
        std::thread waiter([&] {
            CANMessage m{};
            result = RecvCANMessage(&m, 0xFFFFFFFF);
            done = true;
        });
        Sleep(100);  // waiting by now
        stdout_of([] { KOVA_CloseDevice(); });
        if (reopen) {
            EXPECT_TRUE(open());
        }
        const bool ended = kova::test::eventually([&] { return done.load(); }, 5000);
        EXPECT_TRUE(ended);
        // Else it waits for good.
        if (!ended && open()) peer_->write(kova::test::plain_packet(kova::test::plain_frame(13)));
        waiter.join();
        EXPECT_EQ(result, KOVA_ERR_FAILED);
        stdout_of([] { KOVA_CloseDevice(); });
    }
}

// Two threads send at once, each its own frame: the peer gets whole packets of the two,
// one after the other, as many as the calls said they sent.
TEST_F(ComPort, PacketsSentFromTwoThreadsAtOnceStayWhole) {
    ASSERT_TRUE(open());
    constexpr int kEach = 500;
    const CANMessage frames[] = {kova::test::plain_frame(14), kova::test::plain_frame(15)};
    std::atomic<int> sent{0};
    Bytes line;
    std::thread adapter([&] {
        for (Bytes got; !(got = peer_->read(4096, 1000)).empty();) {
            line.insert(line.end(), got.begin(), got.end());
        }
    });
    auto sender = [&](const CANMessage& m) {
        for (int i = 0; i < kEach; ++i) sent += SendCANMessage(&m, 1000) == KOVA_OK;
    };
    stdout_of([&] {
        std::thread a(sender, frames[0]);
        std::thread b(sender, frames[1]);
        a.join();
        b.join();
    });
    adapter.join();
    const Bytes pa = kova::test::plain_packet(frames[0]), pb = kova::test::plain_packet(frames[1]);
    ASSERT_EQ(line.size(), pa.size() * static_cast<std::size_t>(sent.load()));
    int garbled = 0;
    for (std::size_t at = 0; at < line.size(); at += pa.size()) {
        const Bytes packet(line.begin() + at, line.begin() + at + pa.size());
        garbled += packet != pa && packet != pb;
    }
    EXPECT_EQ(garbled, 0);
    EXPECT_EQ(sent, 2 * kEach);
}

// The adapter's side for the callback cases: frames back to back on the peer port until
// stopped. A write that the full line does not take gives up after the peer's 2 s.
class PeerStream {
  public:
    explicit PeerStream(PeerPort& peer) : peer_(peer), thread_([this] { run(); }) {}
    ~PeerStream() {
        stop_ = true;
        thread_.join();
    }

  private:
    void run() {
        Bytes burst;
        for (std::uint8_t tag = 0; tag < 16; ++tag) {
            const Bytes p = kova::test::plain_packet(kova::test::plain_frame(tag));
            burst.insert(burst.end(), p.begin(), p.end());
        }
        while (!stop_) {
            peer_.write(burst);
            Sleep(1);
        }
    }

    PeerPort& peer_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

template <typename F>
bool soon(F&& condition) {
    return kova::test::eventually(condition, 5000);
}

// Frames stream in for the whole test. The line is drained afterwards, so that no byte of
// the stream reaches the next test on the pair.
class StreamedComPort : public ComPort {
  protected:
    void SetUp() override {
        ComPort::SetUp();
        stream_ = std::make_unique<PeerStream>(*peer_);
    }
    void TearDown() override {
        stream_.reset();
        static std::atomic<int> frames;
        SetRxPackageCallBack([](void*, const void*, uint32_t) { ++frames; }, nullptr);
        stdout_of([] { KOVA_OpenDevice(kova::test::library_com(), kRate); });
        for (int quiet = 0, last = -1, i = 0; quiet < 3 && i < 50; ++i, Sleep(100)) {
            quiet = frames == last ? quiet + 1 : 0;
            last = frames;
        }
        ComPort::TearDown();
    }

    std::unique_ptr<PeerStream> stream_;
};

TEST_F(StreamedComPort, PortCallsFromInsideTheCallbackCompleteAndTheLastWins) {
    const auto& cases = kova::test::port_step_cases();
    PortScript script;
    script.port = port_;
    stdout_of([&] {
        for (const auto& steps : cases) {
            const std::string what = "case " + std::to_string(&steps - cases.data());
            script.steps = steps;
            script.done = false;
            SetRxPackageCallBack(&PortScript::callback, &script);
            ASSERT_TRUE(KOVA_OpenDevice(port_, kRate)) << what;
            script.armed = true;
            ASSERT_TRUE(soon([&] { return script.done.load(); })) << what;

            const bool open_last = steps.back().open;
            const CANMessage m = kova::test::plain_frame(20);
            EXPECT_EQ(SendCANMessage(&m, 200), open_last ? KOVA_OK : KOVA_ERR_FAILED) << what;
            if (open_last) {
                const int seen = script.frames;
                EXPECT_TRUE(soon([&] { return script.frames > seen + 10; })) << what;
            } else {
                Sleep(50);
                const int seen = script.frames;
                Sleep(150);
                EXPECT_EQ(script.frames, seen) << what;
            }
            SetRxPackageCallBack(nullptr, nullptr);
            KOVA_CloseDevice();
        }
    });
}

TEST_F(StreamedComPort, CallbackChangeReturnsOnlyAfterTheRunningCallback) {
    ASSERT_TRUE(open());
    SlowCallback slow;
    slow.stay = std::chrono::milliseconds(100);
    for (RxPackageCallBack replacement :
         {RxPackageCallBack{nullptr}, &kova::test::quiet_callback, &SlowCallback::callback}) {
        SetRxPackageCallBack(&SlowCallback::callback, &slow);
        ASSERT_TRUE(soon([&] { return slow.inside.load(); }));
        const int left = slow.left;
        SetRxPackageCallBack(replacement, &slow);
        EXPECT_GT(slow.left, left);
    }

    // From inside the callback it returns at once; and a reopening callback, once
    // removed, runs no more.
    Reopener reopener;
    reopener.port = port_;
    SetRxPackageCallBack(&Reopener::replace_itself, &reopener);
    ASSERT_TRUE(soon([&] { return reopener.calls > 20; }));
    stdout_of([&] {
        for (int round = 0; round < 5; ++round) {
            reopener.calls = 0;
            SetRxPackageCallBack(&Reopener::callback, &reopener);
            ASSERT_TRUE(soon([&] { return reopener.calls > 0; }));
            SetRxPackageCallBack(nullptr, nullptr);
            const int calls = reopener.calls;
            KOVA_CloseDevice();
            EXPECT_EQ(reopener.calls, calls) << round;
            ASSERT_TRUE(KOVA_OpenDevice(port_, kRate));
        }
    });
}

}  // namespace

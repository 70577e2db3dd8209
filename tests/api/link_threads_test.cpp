// The link's state across threads, through the real shared library over a
// pseudo-terminal: a port that fails or is closed ends every wait, and calls made on
// several threads at once never crash or garble.
#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "callback_scripts.h"
#include "capture.h"
#include "eventually.h"
#include "frame_stream.h"
#include "kova.h"
#include "process_state.h"
#include "pty.h"
#include "watchdog.h"

namespace {

using namespace std::chrono_literals;

std::uint64_t now_ns() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}
using kova::test::eventually;
using kova::test::frame_packet;
using kova::test::FrameStream;
using kova::test::PortScript;
using kova::test::Pty;
using kova::test::record_packet;
using kova::test::SlowCallback;
using kova::test::stdout_of;
using kova::test::thread_count;
using kova::test::Watchdog;

class LinkThreads : public testing::Test {
  protected:
    void TearDown() override {
        SetRxPackageCallBack(nullptr, nullptr);
        stdout_of([] { KOVA_CloseDevice(); });
    }
    bool open(const Pty& pty) {
        bool opened = false;
        stdout_of([&] { opened = KOVA_OpenDevice(pty.port(), 115200); });
        return opened;
    }

    // The reader takes a frame and stays in the callback for stay: nothing more is read.
    bool hold_reader(const Pty& pty, std::chrono::milliseconds stay) {
        slow_.stay = stay;
        SetRxPackageCallBack(&SlowCallback::callback, &slow_);
        pty.write(frame_packet(0x11));
        return eventually([&] { return slow_.inside.load(); });
    }

    Watchdog watchdog_{60s, "a call on one thread hung"};
    SlowCallback slow_;
};

// The reader is held in the callback, so only the write can see the adapter go; the
// frame that signalled before must not answer the wait after it.
TEST_F(LinkThreads, AWriteThatFindsTheDeviceGoneFailsThePort) {
    Pty pty;
    ASSERT_TRUE(open(pty));
    ASSERT_TRUE(hold_reader(pty, 1500ms));
    pty.hang_up();
    const CANMessage m{0x123, {}, 0, 0, 1, 0};
    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(SendCANMessage(&m, 200), KOVA_ERR_FAILED); }),
              "RT_COM::WriteBuf m_dwSysErrCode != ERROR_IO_PENDING\n");
    CANMessage got{};
    EXPECT_EQ(RecvCANMessage(&got, 300), KOVA_ERR_FAILED);
    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(SendCANMessage(&m, 200), KOVA_ERR_FAILED); }),
              "RT_COM::WriteBuf the port has failed\n");
}

// Frames stream in from before the open, so that the first one may reach the callback
// before KOVA_OpenDevice has returned: the close or reopen it makes there meets a port
// that is whole, and one reader at most runs.
TEST_F(LinkThreads, ACallbackThatClosesOrReopensDuringTheOpen) {
    Pty pty;
    FrameStream stream(pty);
    const int without_reader = thread_count();
    const std::vector<kova::test::PortStep> cases[] = {{kova::test::kClose},
                                                       {kova::test::open_at(57600)}};
    PortScript script;
    script.port = pty.port();
    for (int round = 0; round < 100; ++round) {
        script.steps = cases[round % 2];
        script.done = false;
        script.armed = true;
        SetRxPackageCallBack(&PortScript::callback, &script);
        ASSERT_TRUE(open(pty)) << round;
        ASSERT_TRUE(eventually([&] { return script.done.load(); })) << round;
        EXPECT_LE(thread_count(), without_reader + 1) << round;
        SetRxPackageCallBack(nullptr, nullptr);
        stdout_of([] { KOVA_CloseDevice(); });
        ASSERT_EQ(thread_count(), without_reader) << round;
        watchdog_.progress();
    }
}

// A close from another thread ends a wait that nothing else would end, also when a
// reopen follows at once; the adapter is silent throughout.
TEST_F(LinkThreads, ACloseEndsEveryWait) {
    Pty pty;
    static CANMessage frame;
    static std::uint32_t w1, w2, value, length = 4;
    const struct {
        const char* what;
        std::function<std::int32_t()> call;
    } waits[] = {
        {"RecvCANMessage without end", [] { return RecvCANMessage(&frame, 0xFFFFFFFF); }},
        {"a configuration read",
         [] { return GetConfigValue(KOVA_CFG_BITRATE, &value, &length, 20000); }},
        {"a node check", [] { return KOVA_NodeCheck(9, &w1, &w2, 20000); }},
    };
    for (const bool reopen : {false, true}) {
        for (const auto& w : waits) {
            const std::string what = std::string(w.what) + (reopen ? ", reopened" : ", closed");
            ASSERT_TRUE(open(pty)) << what;
            std::atomic<bool> done{false};
            std::int32_t result = KOVA_OK;
            std::thread waiter([&] {
                result = w.call();
                done = true;
            });
            std::this_thread::sleep_for(100ms);  // waiting by now
            stdout_of([] { KOVA_CloseDevice(); });
            if (reopen) {
                EXPECT_TRUE(open(pty)) << what;
            }
            const bool ended = eventually([&] { return done.load(); });
            EXPECT_TRUE(ended) << what;
            if (!ended && open(pty)) pty.write(frame_packet(0x21));  // else it waits for good
            waiter.join();
            EXPECT_EQ(result, KOVA_ERR_FAILED) << what;
            stdout_of([] { KOVA_CloseDevice(); });
            watchdog_.progress();
        }
    }
}

// A thread takes frames of a flood in a loop, so that it reads the port itself, and
// another closes the port (and, every other round, opens it again at once): the loop's
// wait ends with a failure, and no read touches the port that went (ASan).
TEST_F(LinkThreads, ACloseEndsTheWaitOfACallerThatReadsThePort) {
    Pty pty;
    FrameStream stream(pty);
    for (int round = 0; round < 40; ++round) {
        ASSERT_TRUE(open(pty)) << round;
        std::atomic<int> taken{0};
        std::atomic<bool> done{false};
        std::thread waiter([&] {
            CANMessage m{};
            while (RecvCANMessage(&m, 0xFFFFFFFF) == KOVA_OK) ++taken;
            done = true;
        });
        ASSERT_TRUE(eventually([&] { return taken > 20; })) << round;
        stdout_of([] { KOVA_CloseDevice(); });
        if (round % 2) {
            // A call that began after the reopen may take the new port's frames until the
            // next close.
            EXPECT_TRUE(open(pty)) << round;
            std::this_thread::sleep_for(20ms);
            stdout_of([] { KOVA_CloseDevice(); });
        }
        EXPECT_TRUE(eventually([&] { return done.load(); })) << round;
        waiter.join();
        watchdog_.progress();
    }
}

// The caller of a loop of waits has been taking frames, reading the port itself, when the
// line falls silent: a close from another thread ends its wait at once, though a close
// takes its turn only after that wait.
TEST_F(LinkThreads, ACloseEndsAWaitThatReadThePortBeforeTheLineFellSilent) {
    Pty pty;
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(open(pty)) << round;
        std::atomic<int> taken{0};
        std::atomic<std::uint64_t> ended_ns{0};
        std::thread waiter([&] {
            CANMessage m{};
            while (RecvCANMessage(&m, 0xFFFFFFFF) == KOVA_OK) ++taken;
            ended_ns = now_ns();
        });
        for (int i = 0; i < 50; ++i) {
            pty.write(frame_packet(0x21));
            std::this_thread::sleep_for(1ms);
        }
        std::this_thread::sleep_for(100ms);
        const std::uint64_t closing_ns = now_ns();
        stdout_of([] { KOVA_CloseDevice(); });
        waiter.join();
        EXPECT_GT(taken, 0) << round;
        EXPECT_LT(ended_ns - closing_ns, 400000000u) << "the close waited for a read to end";
        watchdog_.progress();
    }
}

// Two threads run calls at once, outside the contract: they may be refused, but never
// crash. One keeps replacing the port the other's calls use.
TEST_F(LinkThreads, CallsWhileAnotherThreadOpensAndClosesNeverCrash) {
    Pty pty;
    FrameStream stream(pty);
    std::atomic<bool> stop{false};
    std::thread other([&] {
        const CANMessage m{0x123, {}, 0, 0, 1, 0};
        std::uint32_t value = 0, length = 4;
        CANMessage got{};
        while (!stop) {
            SendCANMessage(&m, 50);
            RecvCANMessage(&got, 0);
            GetConfigValue(KOVA_CFG_BITRATE, &value, &length, 0);
        }
    });
    stdout_of([&] {
        for (int round = 0; round < 20; ++round) {
            KOVA_OpenDevice(pty.port(), round % 2 ? 57600 : 115200);
            KOVA_CloseDevice();
            watchdog_.progress();
        }
    });
    stop = true;
    other.join();
}

// Two threads send at once, each its own frame: the adapter gets whole packets of the
// two, one after the other, as many as the calls said they sent.
TEST_F(LinkThreads, PacketsSentFromTwoThreadsAtOnceStayWhole) {
    Pty pty;
    ASSERT_TRUE(open(pty));
    constexpr int kEach = 2000;
    std::atomic<int> sent{0};
    std::vector<std::uint8_t> line;
    std::thread adapter([&] {
        for (std::vector<std::uint8_t> got; !(got = pty.read(4096, 500)).empty();) {
            line.insert(line.end(), got.begin(), got.end());
        }
    });
    auto sender = [&](std::uint32_t id) {
        const CANMessage m{id, {}, 8, 0, 1, 0};
        for (int i = 0; i < kEach; ++i) sent += SendCANMessage(&m, 1000) == KOVA_OK;
    };
    stdout_of([&] {
        std::thread a(sender, 0x31);
        std::thread b(sender, 0x32);
        a.join();
        b.join();
    });
    adapter.join();
    const auto pa = frame_packet(0x31), pb = frame_packet(0x32);
    ASSERT_EQ(line.size(), pa.size() * static_cast<std::size_t>(sent.load()));
    int garbled = 0;
    for (std::size_t at = 0; at < line.size(); at += pa.size()) {
        const std::vector<std::uint8_t> packet(line.begin() + at, line.begin() + at + pa.size());
        garbled += packet != pa && packet != pb;
    }
    EXPECT_EQ(garbled, 0);
    EXPECT_EQ(sent, 2 * kEach);
}

// The adapter's answer to a bit rate read; these rates and the identifier need no
// stuffing.
std::vector<std::uint8_t> bit_rate_answer(std::uint32_t rate) {
    CANMessage m{};
    m.ID = KOVA_CFG_BITRATE;
    std::memcpy(m.Data, &rate, sizeof rate);
    m.DataLen = 4;
    m.Kind = KOVA_KIND_CONFIG;
    m.Format = 1;
    return record_packet(m);
}

// An answer to an earlier read came before this one went out, but the reader, held in the
// callback, hands it on only after: it is not this read's answer, the one after it is.
TEST_F(LinkThreads, AnAnswerThatCameBeforeTheRequestDoesNotAnswerIt) {
    Pty pty;
    ASSERT_TRUE(open(pty));
    ASSERT_TRUE(hold_reader(pty, 500ms));
    const std::vector<std::uint8_t> early = bit_rate_answer(111111);
    pty.write(early);
    // It has come once the terminal's input queue holds it; until then it is on its way.
    ASSERT_TRUE(eventually([&] {
        int waiting = 0;
        return ::ioctl(pty.slave(), FIONREAD, &waiting) == 0 &&
               waiting >= static_cast<int>(early.size());
    }));
    std::thread adapter([&] {
        // The request is one record: 21 bytes at the least.
        if (pty.read(21, 5000).size() >= 21) pty.write(bit_rate_answer(222222));
    });
    std::uint32_t rate = 0, length = 4;
    EXPECT_EQ(GetConfigValue(KOVA_CFG_BITRATE, &rate, &length, 5000), KOVA_OK);
    adapter.join();
    EXPECT_EQ(rate, 222222u) << "the answer that came first was taken";
}

// The host waits for a reply that cannot come while the callback runs, and the callback
// closes the port: the close ends the host's wait and completes, no deadlock.
TEST_F(LinkThreads, ACloseFromTheCallbackEndsAHostsWait) {
    Pty pty;
    ASSERT_TRUE(open(pty));
    static std::atomic<int> closed{-1};
    closed = -1;
    SetRxPackageCallBack([](void*, const void*, uint32_t) { closed = KOVA_CloseDevice(); },
                         nullptr);
    std::atomic<bool> done{false};
    std::int32_t result = KOVA_OK;
    std::thread host([&] {
        std::uint32_t value = 0, length = 4;
        result = GetConfigValue(KOVA_CFG_BITRATE, &value, &length, 20000);
        done = true;
    });
    std::this_thread::sleep_for(100ms);  // waiting by now
    pty.write(frame_packet(0x21));
    EXPECT_TRUE(eventually([&] { return done.load(); }));
    host.join();
    EXPECT_EQ(result, KOVA_ERR_FAILED);
    ASSERT_TRUE(eventually([&] { return closed != -1; }));
    EXPECT_EQ(closed, 1);
    const CANMessage m{0x123, {}, 0, 0, 1, 0};
    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(SendCANMessage(&m, 200), KOVA_ERR_FAILED); }),
              "RT_COM::WriteBuf Not opened\n");
}

}  // namespace

// Port calls and callback changes made while the reader thread runs the host's callback,
// through the real shared library over a pseudo-terminal with frames streaming in.
#include <gtest/gtest.h>

#include <termios.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "callback_scripts.h"
#include "capture.h"
#include "eventually.h"
#include "frame_stream.h"
#include "kova.h"
#include "pty.h"
#include "watchdog.h"

namespace {

using namespace std::chrono_literals;
using kova::test::eventually;
using kova::test::FrameStream;
using kova::test::PortScript;
using kova::test::Pty;
using kova::test::Reopener;
using kova::test::SlowCallback;
using kova::test::stdout_of;
using kova::test::Watchdog;

speed_t speed_of(std::uint32_t rate) {
    switch (rate) {
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        default:
            return B115200;
    }
}

TEST(CallbackPortCalls, AnySequenceCompletesAndTheLastCallWins) {
    const auto& cases = kova::test::port_step_cases();
    Pty pty;
    FrameStream stream(pty);
    Watchdog watchdog(20s, "a port call from inside the callback hung");
    PortScript script;
    script.port = pty.port();
    stdout_of([&] {
        for (const auto& steps : cases) {
            for (int round = 0; round < 3; ++round) {
                const std::string what = "case " + std::to_string(&steps - cases.data()) +
                                         ", round " + std::to_string(round);
                script.steps = steps;
                script.done = false;
                SetRxPackageCallBack(&PortScript::callback, &script);
                ASSERT_TRUE(KOVA_OpenDevice(pty.port(), 115200)) << what;
                script.armed = true;
                ASSERT_TRUE(eventually([&] { return script.done.load(); })) << what;
                watchdog.progress();

                const kova::test::PortStep last = steps.back();
                const CANMessage m{0x123, {}, 0, 0, 1, 0};
                EXPECT_EQ(SendCANMessage(&m, 200), last.open ? KOVA_OK : KOVA_ERR_FAILED) << what;
                if (last.open) {
                    termios t{};
                    ASSERT_EQ(tcgetattr(pty.slave(), &t), 0);
                    EXPECT_EQ(cfgetospeed(&t), speed_of(last.rate)) << what;
                    // The reader carries on with the last port.
                    const int seen = script.frames;
                    EXPECT_TRUE(eventually([&] { return script.frames > seen + 10; })) << what;
                } else {
                    std::this_thread::sleep_for(20ms);
                    const int seen = script.frames;
                    std::this_thread::sleep_for(100ms);
                    EXPECT_EQ(script.frames, seen) << what;
                }
                SetRxPackageCallBack(nullptr, nullptr);
                KOVA_CloseDevice();
            }
        }
    });
}

// The port open at the start and frames streaming in.
class CallbackChange : public testing::Test {
  protected:
    void SetUp() override {
        stdout_of([&] { ASSERT_TRUE(KOVA_OpenDevice(pty_.port(), 115200)); });
    }
    void TearDown() override {
        SetRxPackageCallBack(nullptr, nullptr);
        stdout_of([] { KOVA_CloseDevice(); });
    }

    Pty pty_;
    FrameStream stream_{pty_};
    Watchdog watchdog_{30s, "a callback change or close hung"};
    // What the callbacks use outlives the last of them, which TearDown removes.
    SlowCallback slow_;
    Reopener reopener_;
};

TEST_F(CallbackChange, ReturnsOnlyAfterTheRunningCallbackHasReturned) {
    const RxPackageCallBack replacements[] = {nullptr, &kova::test::quiet_callback,
                                              &SlowCallback::callback};
    slow_.stay = 100ms;
    for (RxPackageCallBack replacement : replacements) {
        SetRxPackageCallBack(&SlowCallback::callback, &slow_);
        ASSERT_TRUE(eventually([&] { return slow_.inside.load(); }));
        const int left = slow_.left;
        SetRxPackageCallBack(replacement, &slow_);
        // The call that was running when the change came has returned.
        EXPECT_GT(slow_.left, left);
        watchdog_.progress();
    }
}

// Back-to-back callbacks leave next to no gap between them: a change must not wait for
// a moment when none runs, only for the one it replaced.
TEST_F(CallbackChange, DoesNotWaitForCallbacksThatStartAfterIt) {
    slow_.stay = 2ms;
    SetRxPackageCallBack(&SlowCallback::callback, &slow_);
    ASSERT_TRUE(eventually([&] { return slow_.entered > 0; }));
    for (int i = 0; i < 200; ++i) {
        SetRxPackageCallBack(&SlowCallback::callback, &slow_);
        watchdog_.progress();
    }
}

// Changes made from inside the callback itself, and a reopening callback removed while
// it reopens: nothing hangs, and once the removal has returned no callback runs.
TEST_F(CallbackChange, FromInsideTheCallbackAndWhileItReopens) {
    reopener_.port = pty_.port();
    SetRxPackageCallBack(&Reopener::replace_itself, &reopener_);
    ASSERT_TRUE(eventually([&] { return reopener_.calls > 20; }));
    stdout_of([&] {
        for (int round = 0; round < 10; ++round) {
            reopener_.calls = 0;
            SetRxPackageCallBack(&Reopener::callback, &reopener_);
            ASSERT_TRUE(eventually([&] { return reopener_.calls > 0; }));
            SetRxPackageCallBack(nullptr, nullptr);
            const int calls = reopener_.calls;
            KOVA_CloseDevice();
            EXPECT_EQ(reopener_.calls, calls) << round;
            ASSERT_TRUE(KOVA_OpenDevice(pty_.port(), 115200));
            watchdog_.progress();
        }
    });
}

}  // namespace

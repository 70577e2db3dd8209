// The POSIX port reads as the seam's read policy says, on a real pseudo-terminal: bytes
// that have come are handed on at once, and a read on a silent line ends empty after the
// idle time, not before, whatever the gap; a wake ends it at once.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "pty.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace pf = kova::platform;

std::unique_ptr<pf::SerialPort> open_port(const kova::test::Pty& pty, pf::ReadPolicy policy) {
    pf::SysError error = pf::kNoError;
    auto port = pf::system_serial().open(pty.port(), error);
    if (port) {
        EXPECT_EQ(port->set_read_policy(policy), pf::kNoError);
    }
    return port;
}

TEST(PosixReadPolicy, ASilentReadEndsEmptyAfterTheIdleTime) {
    for (const pf::ReadPolicy policy : {pf::ReadPolicy{1, 300}, pf::ReadPolicy{250, 600}}) {
        SCOPED_TRACE(policy.idle_ms);
        kova::test::Pty pty;
        auto port = open_port(pty, policy);
        ASSERT_TRUE(port);
        std::uint8_t chunk[1024];
        const auto start = Clock::now();
        const pf::Transfer got = port->read(chunk, sizeof chunk);
        const auto took = Clock::now() - start;
        EXPECT_EQ(got.count, 0u);
        EXPECT_EQ(got.error, pf::kNoError);
        EXPECT_GE(took, std::chrono::milliseconds(policy.idle_ms) - 20ms);
        EXPECT_LT(took, std::chrono::milliseconds(policy.idle_ms) + 5s);
    }
}

TEST(PosixReadPolicy, BytesThatCameAreHandedOnWithoutFillingTheBuffer) {
    kova::test::Pty pty;
    auto port = open_port(pty, {1, 60000});
    ASSERT_TRUE(port);
    pty.write({1, 2, 3, 4, 5});
    std::uint8_t chunk[1024];
    const auto start = Clock::now();
    std::uint32_t count = 0;
    while (count < 5 && Clock::now() - start < 10s) {
        count += port->read(chunk + count, sizeof chunk - count).count;
    }
    EXPECT_EQ(count, 5u);
    EXPECT_LT(Clock::now() - start, 10s);
}

TEST(PosixReadPolicy, AWakeEndsAReadThatWouldWaitAMinute) {
    kova::test::Pty pty;
    auto port = open_port(pty, {1, 60000});
    ASSERT_TRUE(port);
    const auto start = Clock::now();
    std::thread waker([&] {
        std::this_thread::sleep_for(100ms);
        port->wake();
    });
    std::uint8_t chunk[1024];
    EXPECT_EQ(port->read(chunk, sizeof chunk).count, 0u);
    waker.join();
    EXPECT_LT(Clock::now() - start, 20s);
}

}  // namespace

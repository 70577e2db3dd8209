// The link's state across threads, through the real shared library over a
// pseudo-terminal: a port that fails or is closed ends every wait, and calls made on
// several threads at once never crash or garble.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "callback_scripts.h"
#include "capture.h"
#include "kova.h"
#include "pty.h"
#include "watchdog.h"

namespace {

using namespace std::chrono_literals;
using kova::test::Pty;
using kova::test::SlowCallback;
using kova::test::stdout_of;
using kova::test::Watchdog;

// A bus frame as the adapter frames it; identifiers below 0x100 and zero data need no
// stuffing.
std::vector<std::uint8_t> frame_packet(std::uint32_t id) {
    CANMessage m{};
    m.ID = id;
    m.DataLen = 8;
    m.Format = 1;
    std::uint8_t bytes[sizeof m];
    std::memcpy(bytes, &m, sizeof m);
    std::vector<std::uint8_t> packet{0xAA, 0xAA};
    std::uint8_t sum = 0;
    for (std::uint8_t b : bytes) {
        packet.push_back(b);
        sum = static_cast<std::uint8_t>(sum + b);
    }
    packet.insert(packet.end(), {sum, 0x55, 0x55});
    return packet;
}

template <typename F>
bool eventually(F&& condition) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return condition();
}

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

    Watchdog watchdog_{60s, "a call on one thread hung"};
    SlowCallback slow_;
};

// The reader is held in the callback, so only the write can see the adapter go; the
// frame that signalled before must not answer the wait after it.
TEST_F(LinkThreads, AWriteThatFindsTheDeviceGoneFailsThePort) {
    Pty pty;
    ASSERT_TRUE(open(pty));
    slow_.stay = 1500ms;
    SetRxPackageCallBack(&SlowCallback::callback, &slow_);
    pty.write(frame_packet(0x11));
    ASSERT_TRUE(eventually([&] { return slow_.inside.load(); }));
    pty.hang_up();
    const CANMessage m{0x123, {}, 0, 0, 1, 0};
    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(SendCANMessage(&m, 200), KOVA_ERR_FAILED); }),
              "RT_COM::WriteBuf m_dwSysErrCode != ERROR_IO_PENDING\n");
    CANMessage got{};
    EXPECT_EQ(RecvCANMessage(&got, 300), KOVA_ERR_FAILED);
    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(SendCANMessage(&m, 200), KOVA_ERR_FAILED); }),
              "RT_COM::WriteBuf the port has failed\n");
}

}  // namespace

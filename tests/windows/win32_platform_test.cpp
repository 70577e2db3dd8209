// The Win32 platform layer on its own under Wine: events, the pooled reader thread and
// the COM port, the port on one end of the socat pair and the test on the other.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "com_pair.h"
#include "platform/platform.h"

namespace {

namespace pf = kova::platform;
using kova::test::PeerPort;

TEST(Win32Event, IsAutoResetAndStartsClear) {
    EXPECT_EQ(pf::kInvalidHandle, INVALID_HANDLE_VALUE);
    pf::Handle e = pf::event_create();
    ASSERT_NE(e, pf::kInvalidHandle);
    EXPECT_FALSE(pf::event_wait(e, 0));
    pf::event_set(e);
    EXPECT_TRUE(pf::event_wait(e, 0));
    EXPECT_FALSE(pf::event_wait(e, 0)) << "one satisfied wait clears the signal";
    pf::event_set(e);
    pf::event_reset(e);
    EXPECT_FALSE(pf::event_wait(e, 10));
    pf::event_close(e);
}

struct ThreadProbe {
    pf::Handle self = pf::kInvalidHandle;
    std::atomic<bool> started{false};
    std::atomic<bool> current_inside{false};
    std::atomic<bool> release{false};
    std::atomic<bool> returning{false};
};

TEST(Win32Thread, WaitReturnsOnceTheProcHasReturned) {
    ThreadProbe probe;
    probe.self = pf::thread_start(
        [](void* arg) {
            auto* p = static_cast<ThreadProbe*>(arg);
            p->started = true;
            while (!p->release) Sleep(1);
            p->current_inside = pf::thread_is_current(p->self);
            p->returning = true;
        },
        &probe);
    ASSERT_NE(probe.self, pf::kInvalidHandle);
    for (int i = 0; i < 3000 && !probe.started; ++i) Sleep(1);
    ASSERT_TRUE(probe.started);
    EXPECT_FALSE(pf::thread_is_current(probe.self));
    probe.release = true;
    pf::thread_wait(probe.self);
    EXPECT_TRUE(probe.returning);
    EXPECT_TRUE(probe.current_inside);
    // The pool keeps its thread for other work: an ended reader is current to no one.
    EXPECT_FALSE(pf::thread_is_current(probe.self));
    pf::thread_close(probe.self);
}

TEST(Win32Serial, MissingPortFailsWithTheSystemsCode) {
    pf::SysError error = 0;
    EXPECT_EQ(pf::system_serial().open(9876, error), nullptr);
    EXPECT_EQ(error, static_cast<pf::SysError>(ERROR_FILE_NOT_FOUND));
}

class Win32Port : public testing::Test {
  protected:
    void SetUp() override {
        peer_ = std::make_unique<PeerPort>(kova::test::peer_com());
        pf::SysError error = 0;
        port_ = pf::system_serial().open(kova::test::library_com(), error);
        ASSERT_NE(port_, nullptr) << "error " << error;
    }

    std::unique_ptr<PeerPort> peer_;
    std::unique_ptr<pf::SerialPort> port_;
};

constexpr pf::ReadPolicy kLinkPolicy{1, 1000};

// Read back through the system's own calls once the port is closed again: the device
// keeps the line as the port left it.
DCB line_of_device() {
    const std::wstring path = L"\\\\.\\COM" + std::to_wstring(kova::test::library_com());
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(GetCommState(h, &dcb));
    CloseHandle(h);
    return dcb;
}

TEST_F(Win32Port, LineSettingsReachTheDevice) {
    EXPECT_EQ(port_->set_queues(8194, 8194), pf::kNoError);
    port_.reset();
    for (const std::uint32_t rate : {57600u, 921600u}) {
        SCOPED_TRACE(rate);
        pf::SysError error = 0;
        port_ = pf::system_serial().open(kova::test::library_com(), error);
        ASSERT_NE(port_, nullptr) << "error " << error;
        ASSERT_EQ(port_->set_line({rate}), pf::kNoError);
        port_.reset();
        const DCB dcb = line_of_device();
        EXPECT_EQ(dcb.BaudRate, rate);
        EXPECT_EQ(dcb.ByteSize, 8);
        EXPECT_EQ(dcb.Parity, NOPARITY);
        EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    }
}

TEST_F(Win32Port, WriteReachesThePeer) {
    port_->set_read_policy(kLinkPolicy);
    const std::uint8_t bytes[] = {0xAA, 0xAA, 0x01, 0x02, 0x03, 0x55, 0x55};
    const pf::Transfer sent = port_->write(bytes, sizeof bytes, 5000);
    EXPECT_EQ(sent.error, pf::kNoError);
    EXPECT_EQ(sent.count, sizeof bytes);
    EXPECT_EQ(peer_->read(sizeof bytes + 1, 1500),
              std::vector<std::uint8_t>(bytes, bytes + sizeof bytes));
}

// Everything the peer gets until the line has been silent for half a second.
std::vector<std::uint8_t> drain(PeerPort& peer) {
    std::vector<std::uint8_t> got;
    for (;;) {
        const std::vector<std::uint8_t> more = peer.read(1 << 16, 500);
        if (more.empty()) return got;
        got.insert(got.end(), more.begin(), more.end());
    }
}

// The peer takes nothing, so the pair's queues fill and the write cannot end in time:
// it is ended before write returns, and nothing of it follows the next write.
TEST_F(Win32Port, AWriteThatOutlivesItsTimeIsEndedBeforeItReturns) {
    port_->set_read_policy(kLinkPolicy);
    const std::vector<std::uint8_t> flood(1 << 20, 0x5A);
    const pf::Transfer cut =
        port_->write(flood.data(), static_cast<std::uint32_t>(flood.size()), 50);
    EXPECT_EQ(cut.error, pf::kNoError);
    ASSERT_LT(cut.count, flood.size()) << "the pair took the whole flood";

    std::vector<std::uint8_t> got = drain(*peer_);
    const std::uint8_t tail[] = {0xAA, 0xAA, 0x22, 0x55, 0x55};
    const pf::Transfer sent = port_->write(tail, sizeof tail, 5000);
    EXPECT_EQ(sent.count, sizeof tail);
    const std::vector<std::uint8_t> rest = drain(*peer_);
    got.insert(got.end(), rest.begin(), rest.end());
    ASSERT_GE(got.size(), sizeof tail);
    EXPECT_LT(got.size(), flood.size()) << "the cut write went on after it returned";
    EXPECT_EQ(std::vector<std::uint8_t>(got.end() - sizeof tail, got.end()),
              std::vector<std::uint8_t>(tail, tail + sizeof tail));
    // The pair's flow control may have answered the flood with bytes of its own: the next
    // test finds the line quiet.
    std::uint8_t chunk[1024];
    for (int i = 0; i < 50 && port_->read(chunk, sizeof chunk).count > 0; ++i) {
    }
}

TEST_F(Win32Port, ReadOnASilentLineEndsEmptyAfterItsTimeOut) {
    port_->set_read_policy(kLinkPolicy);
    std::uint8_t chunk[1024];
    const ULONGLONG start = GetTickCount64();
    const pf::Transfer got = port_->read(chunk, sizeof chunk);
    EXPECT_EQ(got.count, 0u);
    EXPECT_EQ(got.error, pf::kNoError);
    EXPECT_LT(GetTickCount64() - start, 10000u);
    std::printf("silent read ended after %llu ms\n", GetTickCount64() - start);
}

TEST_F(Win32Port, ReadDeliversWhatThePeerSent) {
    port_->set_read_policy(kLinkPolicy);
    ASSERT_TRUE(peer_->write({1, 2, 3, 4, 5}));
    std::uint8_t chunk[1024];
    std::uint32_t count = 0;
    for (int i = 0; i < 10 && count == 0; ++i) count = port_->read(chunk, sizeof chunk).count;
    ASSERT_EQ(count, 5u);
    EXPECT_EQ(chunk[0], 1);
    EXPECT_EQ(chunk[4], 5);
}

// With 60 s for a silent read, only the wake can end these reads within the wait.
TEST_F(Win32Port, WakeEndsAReadUnderWayAndEveryLaterOne) {
    port_->set_read_policy({1, 60000});
    std::uint8_t chunk[1024];
    std::atomic<bool> ended{false};
    std::thread reader([&] {
        port_->read(chunk, sizeof chunk);
        ended = true;
    });
    Sleep(200);  // the read is under way by now
    EXPECT_FALSE(ended);
    port_->wake();
    for (int i = 0; i < 20000 && !ended; ++i) Sleep(1);
    EXPECT_TRUE(ended);
    reader.join();
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(port_->read(chunk, sizeof chunk).count, 0u);
    EXPECT_LT(GetTickCount64() - start, 20000u);
}

}  // namespace

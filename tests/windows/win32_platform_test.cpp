// The Win32 platform layer on its own under Wine: events, the pooled reader thread and
// the COM port, the port on one end of the socat pair and the test on the other.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <thread>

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
    std::uint32_t error = 0;
    EXPECT_EQ(pf::system_serial().open(9876, error), nullptr);
    EXPECT_EQ(error, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
}

class Win32Port : public testing::Test {
  protected:
    void SetUp() override {
        peer_ = std::make_unique<PeerPort>(kova::test::peer_com());
        std::uint32_t error = 0;
        port_ = pf::system_serial().open(kova::test::library_com(), error);
        ASSERT_NE(port_, nullptr) << "error " << error;
        io_.event = pf::event_create();
    }
    void TearDown() override {
        port_.reset();
        pf::event_close(io_.event);
    }

    std::unique_ptr<PeerPort> peer_;
    std::unique_ptr<pf::SerialPort> port_;
    pf::IoRecord io_;
};

TEST_F(Win32Port, LineSettingsReachTheDevice) {
    pf::LineSettings s;
    s.DCBlength = 28;
    ASSERT_TRUE(port_->get_state(s));
    s.BaudRate = 57600;
    s.ByteSize = 8;
    s.Parity = 0;
    s.StopBits = 0;
    ASSERT_TRUE(port_->set_state(s));
    pf::LineSettings back;
    back.DCBlength = 28;
    ASSERT_TRUE(port_->get_state(back));
    EXPECT_EQ(back.BaudRate, 57600u);
    EXPECT_EQ(back.ByteSize, 8);
    EXPECT_EQ(back.Parity, 0);
    EXPECT_EQ(back.StopBits, 0);
    EXPECT_TRUE(port_->setup_queues(8194, 8194));
}

TEST_F(Win32Port, WriteReachesThePeer) {
    port_->set_timeouts({1, 1, 1, 1000, 50000});
    const std::uint8_t bytes[] = {0xAA, 0xAA, 0x01, 0x02, 0x03, 0x55, 0x55};
    std::uint32_t count = 0;
    switch (port_->write(io_, bytes, sizeof bytes, count)) {
        case pf::IoStart::kDone:
            break;
        case pf::IoStart::kPending:
            ASSERT_TRUE(port_->wait(io_, 5000));
            count = port_->result(io_);
            break;
        case pf::IoStart::kFailed:
            FAIL() << "write failed: " << port_->last_error();
    }
    EXPECT_EQ(count, sizeof bytes);
    EXPECT_EQ(peer_->read(sizeof bytes + 1, 1500),
              std::vector<std::uint8_t>(bytes, bytes + sizeof bytes));
}

TEST_F(Win32Port, ReadOnASilentLineEndsEmptyAfterItsTimeOut) {
    port_->set_timeouts({1, 1, 1, 1000, 50000});
    std::uint8_t chunk[1024];
    std::uint32_t count = 0;
    const ULONGLONG start = GetTickCount64();
    ASSERT_EQ(port_->read(io_, chunk, sizeof chunk, count), pf::IoStart::kPending);
    EXPECT_EQ(port_->result(io_), 0u) << "nothing while the read is under way";
    ASSERT_TRUE(port_->wait(io_, 10000));
    EXPECT_EQ(port_->result(io_), 0u);
    std::printf("silent read ended after %llu ms\n", GetTickCount64() - start);
}

TEST_F(Win32Port, ReadDeliversWhatThePeerSent) {
    port_->set_timeouts({1, 1, 1, 1000, 50000});
    std::uint8_t chunk[1024];
    std::uint32_t count = 0;
    const pf::IoStart started = port_->read(io_, chunk, sizeof chunk, count);
    ASSERT_NE(started, pf::IoStart::kFailed);
    ASSERT_TRUE(peer_->write({1, 2, 3, 4, 5}));
    if (started == pf::IoStart::kPending) {
        ASSERT_TRUE(port_->wait(io_, 5000));
        count = port_->result(io_);
    }
    ASSERT_EQ(count, 5u);
    EXPECT_EQ(chunk[0], 1);
    EXPECT_EQ(chunk[4], 5);
}

// With a 60 s read time-out, only the cancel can end these reads within the wait.
TEST_F(Win32Port, CancelEndsAPendingReadAndOneNotYetStarted) {
    port_->set_timeouts({0, 0, 60000, 1000, 50000});
    std::uint8_t chunk[1024];
    std::uint32_t count = 0;
    ASSERT_EQ(port_->read(io_, chunk, sizeof chunk, count), pf::IoStart::kPending);
    std::thread closer([&] { port_->cancel(io_); });
    closer.join();
    EXPECT_TRUE(port_->wait(io_, 20000));
    EXPECT_EQ(port_->result(io_), 0u);
    // A cancel is for good: a read that starts after it ends at once as well.
    ASSERT_EQ(port_->read(io_, chunk, sizeof chunk, count), pf::IoStart::kPending);
    EXPECT_TRUE(port_->wait(io_, 20000));
}

}  // namespace

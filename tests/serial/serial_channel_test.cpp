// The serial channel end to end over a real pseudo-terminal, the test playing the adapter.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "capture.h"
#include "process_state.h"
#include "pty.h"
#include "serial/framing.h"
#include "serial/rt_com.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using kova::test::Pty;
using kova::test::stdout_of;
using kova::test::thread_count;
using namespace std::chrono_literals;

Bytes packet_of(const Bytes& payload) {
    Bytes out(kova::serial::max_packet_size(static_cast<std::uint32_t>(payload.size())));
    out.resize(kova::serial::encode_packet(
        payload.data(), static_cast<std::uint32_t>(payload.size()), {}, out.data()));
    return out;
}

Bytes record(std::uint8_t tag) {
    Bytes r(16, 0);
    r[0] = tag;
    r[12] = 8;
    r[14] = 1;
    return r;
}

template <typename F>
bool eventually(F&& condition) {
    for (int i = 0; i < 300; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// A channel that records what its two slots receive.
class RecordingChannel : public RT_COM {
  public:
    using Hook = void (*)(RecordingChannel&);
    ~RecordingChannel() override { Close(); }

    std::vector<Bytes> packages() {
        std::lock_guard<std::mutex> lock(mutex_);
        return packages_;
    }
    std::vector<Bytes> chunks() {
        std::lock_guard<std::mutex> lock(mutex_);
        return chunks_;
    }
    bool wait_for_packages(std::size_t n) {
        return eventually([&] { return packages().size() >= n; });
    }
    std::atomic<Hook> on_package{nullptr};

  protected:
    void OnPackage(const std::uint8_t* data, std::uint32_t length) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            packages_.emplace_back(data, data + length);
        }
        if (Hook hook = on_package) hook(*this);
    }
    void OnRawData(const std::uint8_t* data, std::uint32_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        chunks_.emplace_back(data, data + length);
    }

  private:
    std::mutex mutex_;
    std::vector<Bytes> packages_;
    std::vector<Bytes> chunks_;
};

TEST(SerialChannel, OpenTwiceWithTheSameSettingsKeepsOneReader) {
    Pty pty;
    RecordingChannel ch;
    int with_reader = 0;
    EXPECT_EQ(stdout_of([&] {
                  EXPECT_TRUE(ch.Open(pty.port(), 115200));
                  with_reader = thread_count();
                  EXPECT_TRUE(ch.Open(pty.port(), 115200));
              }),
              "Open Success!\n");
    EXPECT_EQ(thread_count(), with_reader);
    EXPECT_EQ(stdout_of([&] { EXPECT_TRUE(ch.Open(pty.port(), 57600)); }), "Open Success!\n");
    EXPECT_EQ(thread_count(), with_reader);
    termios t{};
    ASSERT_EQ(tcgetattr(pty.slave(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B57600));
    ch.Close();
    EXPECT_EQ(thread_count(), with_reader - 1);
}

TEST(SerialChannel, LineSettingsReachTheDevice) {
    Pty pty;
    RecordingChannel ch;
    ASSERT_TRUE(ch.Open(pty.port(), 115200));
    termios t{};
    ASSERT_EQ(tcgetattr(pty.slave(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & PARENB, 0u);
    EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
}

TEST(SerialChannel, MissingPortFailsWithTheSystemCode) {
    RecordingChannel ch;
    EXPECT_EQ(stdout_of([&] { EXPECT_FALSE(ch.Open(1999, 115200)); }), "");
    EXPECT_EQ(ch.SysErrCode(), static_cast<std::uint32_t>(ENOENT));
    EXPECT_FALSE(ch.IsOpened());
    ch.Close();
    ch.Close();
    EXPECT_FALSE(ch.IsOpened());
}

TEST(SerialChannel, SendsTheExactPacket) {
    Pty pty;
    RecordingChannel ch;
    ASSERT_TRUE(ch.Open(pty.port(), 115200));
    const CANMessage m{0x155, {0xAA, 0x11, 0x22, 0x33, 0x44, 0xA5, 0x66, 0x77}, 8, 0, 1, 0};
    EXPECT_EQ(ch.SendPackage(&m, 200), 24u);
    const Bytes expected = {0xAA, 0xAA, 0xA5, 0x55, 0x01, 0x00, 0x00, 0xA5, 0xAA, 0x11, 0x22, 0x33,
                            0x44, 0xA5, 0xA5, 0x66, 0x77, 0x08, 0x00, 0x01, 0x00, 0x35, 0x55, 0x55};
    EXPECT_EQ(pty.read(expected.size(), 2000), expected);
}

TEST(SerialChannel, ChunkWithOneAndAHalfPackets) {
    Pty pty;
    RecordingChannel ch;
    ASSERT_TRUE(ch.Open(pty.port(), 115200));
    const Bytes first = packet_of(record(1));
    const Bytes second = packet_of(record(2));
    Bytes chunk = first;
    chunk.insert(chunk.end(), second.begin(), second.begin() + 10);
    pty.write(chunk);
    ASSERT_TRUE(ch.wait_for_packages(1));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ch.packages(), std::vector<Bytes>{record(1)});
    Bytes raw;
    for (const Bytes& c : ch.chunks()) raw.insert(raw.end(), c.begin(), c.end());
    EXPECT_EQ(raw, chunk);

    pty.write(Bytes(second.begin() + 10, second.end()));
    ASSERT_TRUE(ch.wait_for_packages(2));
    EXPECT_EQ(ch.packages()[1], record(2));
}

TEST(SerialChannel, DecoderCarriesOnAcrossCloseAndReopen) {
    Pty pty;
    RecordingChannel ch;
    ASSERT_TRUE(ch.Open(pty.port(), 115200));
    const Bytes cut = packet_of(record(7));
    pty.write(Bytes(cut.begin(), cut.begin() + 8));
    std::this_thread::sleep_for(50ms);
    ch.Close();
    ASSERT_TRUE(ch.Open(pty.port(), 115200));
    pty.write(packet_of(record(8)));
    ASSERT_TRUE(ch.wait_for_packages(1));
    EXPECT_EQ(ch.packages(), std::vector<Bytes>{record(8)});
}

// A port opened anew starts with a free line: what the last one still had to send at
// its baud rate would make every early reply on the new one look like a copy.
TEST(SerialChannel, AReopenedPortForgetsTheOldLinesTime) {
    Pty pty;
    RecordingChannel ch;
    ASSERT_TRUE(ch.Open(pty.port(), 9600));
    const CANMessage m{0x155, {}, 8, 0, 1, 0};
    for (int i = 0; i < 40; ++i) ASSERT_NE(ch.SendPackage(&m, 200), 0u);
    const std::uint64_t now = kova::platform::monotonic_ns();
    EXPECT_GT(ch.LineFreeNs(), now + 500'000'000);  // 880 bytes at 9600 baud: 917 ms
    ch.Close();
    ASSERT_TRUE(ch.Open(pty.port(), 921600));
    EXPECT_EQ(ch.LineFreeNs(), 0u);
    ASSERT_NE(ch.SendPackage(&m, 200), 0u);
    EXPECT_LT(ch.LineFreeNs(), kova::platform::monotonic_ns() + 100'000'000);
}

TEST(SerialChannel, CloseOnASilentLineDoesNotWaitOutTheRead) {
    Pty pty;
    RecordingChannel ch;
    ASSERT_TRUE(ch.Open(pty.port(), 115200));
    std::this_thread::sleep_for(100ms);  // the reader is blocked in a read by now
    const auto start = std::chrono::steady_clock::now();
    ch.Close();
    // Generous: a reader that is not woken would take up to a second more.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
    EXPECT_TRUE(ch.packages().empty());
}

double cpu_seconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

TEST(SerialChannel, AnUnpluggedAdapterDoesNotSpinTheReader) {
    Pty pty;
    RecordingChannel ch;
    ASSERT_TRUE(ch.Open(pty.port(), 115200));
    pty.hang_up();
    std::this_thread::sleep_for(100ms);
    const double before = cpu_seconds();
    std::this_thread::sleep_for(1s);
    // A reader that retried at once would burn the whole second.
    EXPECT_LT(cpu_seconds() - before, 0.3);
    EXPECT_EQ(ch.ReadErrCode(), static_cast<std::uint32_t>(EIO));
    EXPECT_EQ(ch.SysErrCode(), 0u) << "the reader's failure is not the callers'";
    const auto start = std::chrono::steady_clock::now();
    ch.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
}

TEST(SerialChannel, CloseAndReopenFromInsideTheCallback) {
    Pty pty;
    RecordingChannel ch;
    ASSERT_TRUE(ch.Open(pty.port(), 115200));
    static std::atomic<int> port;
    static std::atomic<int> reopened;
    port = pty.port();
    reopened = -1;
    ch.on_package = [](RecordingChannel& self) {
        self.on_package = nullptr;
        // Another rate: closes its own port and reader first, which must not deadlock.
        reopened = self.Open(port, 57600) ? 1 : 0;
    };
    // The second packet in the same chunk belongs to the old reader and is dropped.
    Bytes two = packet_of(record(1));
    const Bytes more = packet_of(record(2));
    two.insert(two.end(), more.begin(), more.end());
    pty.write(two);
    ASSERT_TRUE(eventually([&] { return reopened != -1; }));
    ASSERT_EQ(reopened, 1);
    pty.write(packet_of(record(3)));
    ASSERT_TRUE(ch.wait_for_packages(2));
    EXPECT_EQ(ch.packages(), (std::vector<Bytes>{record(1), record(3)}));

    ch.on_package = [](RecordingChannel& self) { self.Close(); };
    pty.write(packet_of(record(4)));
    ASSERT_TRUE(ch.wait_for_packages(3));
    EXPECT_TRUE(eventually([&] { return !ch.IsOpened(); }));
}

}  // namespace

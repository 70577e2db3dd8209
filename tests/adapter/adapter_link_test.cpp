// Record routing, the frame calls and the configuration channel through the real
// library, over a pseudo-terminal, against the virtual adapter.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "capture.h"
#include "kova.h"
#include "kova_sim/adapter.h"
#include "watchdog.h"

namespace {

using namespace std::chrono_literals;
using kova::sim::VirtualAdapter;
using kova::test::stdout_of;
using Clock = std::chrono::steady_clock;

template <typename F>
bool eventually(F&& condition, std::chrono::milliseconds limit = 3000ms) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return condition();
}

bool same(const CANMessage& a, const CANMessage& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

CANMessage record(std::uint32_t id, std::uint8_t kind) {
    CANMessage m{};
    m.ID = id;
    for (int i = 0; i < 8; ++i) m.Data[i] = static_cast<std::uint8_t>(id + i);
    m.DataLen = 8;
    m.Kind = kind;
    m.Format = 1;
    return m;
}

// Frames the callback saw, copied inside it.
struct Seen {
    std::mutex mutex;
    std::vector<CANMessage> frames;
    std::vector<const void*> pointers;

    static void callback(void* user, const void* data, std::uint32_t length) {
        auto* self = static_cast<Seen*>(user);
        if (length != sizeof(CANMessage)) return;
        CANMessage m;
        std::memcpy(&m, data, sizeof m);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->frames.push_back(m);
        self->pointers.push_back(data);
    }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return frames.size();
    }
    std::vector<CANMessage> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return frames;
    }
};

class AdapterLink : public testing::Test {
  protected:
    void SetUp() override {
        // Drain a signal that an earlier test may have left on the frame event.
        CANMessage m;
        RecvCANMessage(&m, 0);
        SetRxPackageCallBack(&Seen::callback, &seen);
        ASSERT_TRUE(KOVA_OpenDevice(sim.port_number(), 115200));
    }
    void TearDown() override {
        KOVA_CloseDevice();
        SetRxPackageCallBack(nullptr, nullptr);
    }

    VirtualAdapter sim;
    Seen seen;
};

TEST_F(AdapterLink, RoutesByKindAlone) {
    sim.send_record(record(0x1FFFEA0, KOVA_KIND_CONFIG));
    sim.send_raw_packet(std::vector<std::uint8_t>(15, 0x11));
    sim.send_raw_packet(std::vector<std::uint8_t>(17, 0x22));
    const std::uint8_t bus_kinds[] = {0x00, 0x01, 0xFE};
    for (std::uint8_t kind : bus_kinds) sim.send_record(record(0x100 + kind, kind));

    ASSERT_TRUE(eventually([&] { return seen.count() >= 3; }));
    std::this_thread::sleep_for(100ms);
    const auto frames = seen.all();
    ASSERT_EQ(frames.size(), 3u);  // neither the configuration record nor 15/17 bytes
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(same(frames[i], record(0x100 + bus_kinds[i], bus_kinds[i]))) << i;
    }
    // One pending signal, and it carries the latest frame.
    CANMessage m{};
    ASSERT_EQ(RecvCANMessage(&m, 0), KOVA_OK);
    EXPECT_TRUE(same(m, frames.back()));
    EXPECT_EQ(RecvCANMessage(&m, 0), KOVA_ERR_FAILED);
}

TEST_F(AdapterLink, LatestFrameWinsAndNullLeavesTheSignal) {
    for (std::uint32_t id = 1; id <= 3; ++id) sim.send_record(record(id, 0));
    ASSERT_TRUE(eventually([&] { return seen.count() == 3; }));
    EXPECT_EQ(RecvCANMessage(nullptr, 1000), KOVA_ERR_FAILED);
    CANMessage m{};
    ASSERT_EQ(RecvCANMessage(&m, 0), KOVA_OK);
    EXPECT_TRUE(same(m, record(3, 0)));
    const auto start = Clock::now();
    EXPECT_EQ(RecvCANMessage(&m, 0), KOVA_ERR_FAILED);
    EXPECT_LT(Clock::now() - start, 500ms);

    // The next call waits for a fourth frame.
    std::thread later([&] {
        std::this_thread::sleep_for(50ms);
        sim.send_record(record(4, 0));
    });
    EXPECT_EQ(RecvCANMessage(&m, 3000), KOVA_OK);
    later.join();
    EXPECT_TRUE(same(m, record(4, 0)));
}

TEST_F(AdapterLink, CallbackCopyEqualsTheMailboxAndSurvivesReopen) {
    sim.send_record(record(0x55, 0));
    ASSERT_TRUE(eventually([&] { return seen.count() == 1; }));
    CANMessage m{};
    ASSERT_EQ(RecvCANMessage(&m, 1000), KOVA_OK);
    EXPECT_TRUE(same(m, seen.all()[0]));

    EXPECT_EQ(KOVA_CloseDevice(), 1);
    ASSERT_TRUE(KOVA_OpenDevice(sim.port_number(), 115200));
    sim.send_record(record(0x66, 0));
    ASSERT_TRUE(eventually([&] { return seen.count() == 2; }));
    EXPECT_TRUE(same(seen.all()[1], record(0x66, 0)));
}

TEST_F(AdapterLink, BusFramesGoOutUnchanged) {
    CANMessage odd = record(0x7FF, 0xFE);
    odd.DataLen = 12;  // not ours to check
    odd.Format = 0;
    odd.Request = 1;
    EXPECT_EQ(SendCANMessage(&odd, 200), KOVA_OK);
    CANMessage config = record(0x1FFFEA0, KOVA_KIND_CONFIG);
    EXPECT_EQ(SendCANMessage(&config, 200), KOVA_ERR_FAILED);
    ASSERT_TRUE(eventually([&] { return !sim.host_frames().empty(); }));
    std::this_thread::sleep_for(50ms);
    const auto frames = sim.host_frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(same(frames[0], odd));
    EXPECT_TRUE(sim.config_requests().empty());
}

TEST_F(AdapterLink, ExactlyTheTablesLengthIsSent) {
    struct Case {
        std::uint32_t id;
        std::uint8_t length;
    };
    const Case cases[] = {{0x1FFFEA0, 1}, {0x1FFFEB0, 1}, {KOVA_CFG_BITRATE, 4}, {0x1FFFEFF, 4},
                          {0x1FFFEE0, 8}, {0x1FFFEE7, 8}, {0x1FFFEED, 8}};
    const std::uint8_t value[8] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};
    for (const Case& c : cases) {
        sim.clear_logs();
        const std::uint32_t count = 8;
        EXPECT_EQ(SetConfigValue(c.id, value, &count, 500), KOVA_OK) << std::hex << c.id;
        EXPECT_EQ(count, 8u);
        const auto requests = sim.config_requests();
        ASSERT_EQ(requests.size(), 1u);
        const CANMessage& r = requests[0];
        EXPECT_EQ(r.ID, c.id);
        EXPECT_EQ(r.DataLen, c.length);
        EXPECT_EQ(r.Kind, KOVA_KIND_CONFIG);
        EXPECT_EQ(r.Format, 1);
        EXPECT_EQ(r.Request, 0);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(r.Data[i], i < c.length ? value[i] : 0) << i;

        std::uint8_t back[8] = {};
        std::uint32_t capacity = 8;
        EXPECT_EQ(GetConfigValue(c.id, back, &capacity, 500), KOVA_OK);
        EXPECT_EQ(capacity, c.length);
        EXPECT_EQ(std::memcmp(back, value, c.length), 0);
    }
    sim.clear_logs();
    const std::uint32_t three = 3, eight = 8;
    for (std::uint32_t outside : {0x1FFFEDFu, 0x1FFFEEEu, 0u}) {
        EXPECT_EQ(SetConfigValue(outside, value, &eight, 100), KOVA_ERR_FAILED);
    }
    EXPECT_EQ(SetConfigValue(KOVA_CFG_BITRATE, value, &three, 100), KOVA_ERR_FAILED);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(sim.config_requests().empty());
}

TEST_F(AdapterLink, ReadsCheckTheIdentifierWritesDoNot) {
    const std::uint32_t rate = 250000, four = 4;
    ASSERT_EQ(SetConfigValue(KOVA_CFG_BITRATE, &rate, &four, 500), KOVA_OK);
    EXPECT_EQ(sim.bitrate(), 250000u);
    sim.faults().config_wrong_id = true;
    EXPECT_EQ(SetConfigValue(KOVA_CFG_BITRATE, &rate, &four, 500), KOVA_OK);
    std::uint32_t got = 7, length = 8;
    EXPECT_EQ(GetConfigValue(KOVA_CFG_BITRATE, &got, &length, 500), KOVA_ERR_FAILED);
    EXPECT_EQ(got, 7u);
    EXPECT_EQ(length, 8u);
}

TEST_F(AdapterLink, SilentAdapterFailsAfterTheTimeout) {
    sim.faults().config_silent = true;
    const std::uint32_t rate = 125000, four = 4;
    std::uint32_t got = 7, length = 4;
    const auto start = Clock::now();
    EXPECT_EQ(SetConfigValue(KOVA_CFG_BITRATE, &rate, &four, 200), KOVA_ERR_FAILED);
    EXPECT_EQ(GetConfigValue(KOVA_CFG_BITRATE, &got, &length, 200), KOVA_ERR_FAILED);
    EXPECT_GE(Clock::now() - start, 350ms);
    EXPECT_EQ(got, 7u);
}

TEST_F(AdapterLink, ALateReplyDoesNotAnswerTheNextExchange) {
    sim.faults().config_delay_ms = 300;
    std::uint32_t got = 0, length = 4;
    EXPECT_EQ(GetConfigValue(KOVA_CFG_BITRATE, &got, &length, 100), KOVA_ERR_FAILED);
    std::this_thread::sleep_for(400ms);  // its reply arrives while nobody waits
    sim.faults().config_delay_ms = 0;
    sim.faults().config_silent = true;
    const std::uint32_t rate = 125000, four = 4;
    EXPECT_EQ(SetConfigValue(KOVA_CFG_BITRATE, &rate, &four, 200), KOVA_ERR_FAILED);
    // Nor does a configuration record that came while no exchange ran.
    sim.send_record(record(KOVA_CFG_BITRATE, KOVA_KIND_CONFIG));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(SetConfigValue(KOVA_CFG_BITRATE, &rate, &four, 200), KOVA_ERR_FAILED);
}

// An adapter that stops taking bytes: once the line's queue is full, every
// configuration call ends soon after its time-out instead of the port's long one.
TEST_F(AdapterLink, ConfigurationCallsKeepTheirTimeOutWhenTheAdapterStopsReading) {
    kova::test::Watchdog watchdog(30s, "a configuration call waited on a stalled write");
    sim.faults().host_reads_stopped = true;
    const CANMessage frame = record(0x321, 0);
    int sent = 0;
    while (sent < 100000 && SendCANMessage(&frame, 20) == KOVA_OK) ++sent;
    ASSERT_LT(sent, 100000) << "the line's queue never filled";

    const std::uint32_t rate = 250000, four = 4;
    std::uint32_t got = 0, length = 4;
    std::uint8_t table[8] = {1, 2, 3, 4, 5, 6, 0x0E, 0x0F};
    const struct {
        const char* what;
        std::function<std::int32_t()> call;
    } calls[] = {
        {"GetConfigValue", [&] { return GetConfigValue(KOVA_CFG_BITRATE, &got, &length, 100); }},
        {"SetConfigValue", [&] { return SetConfigValue(KOVA_CFG_BITRATE, &rate, &four, 100); }},
        {"KOVA_Init",
         [&] {
             std::int32_t r = 0;
             stdout_of([&] { r = KOVA_Init(500000, table); });
             return r;
         }},
        {"KOVA_SetNewBaudRate",
         [&] {
             std::int32_t r = 0;
             stdout_of([&] { r = KOVA_SetNewBaudRate(0, 250000, 100); });
             return r;
         }},
    };
    for (const auto& c : calls) {
        const auto start = Clock::now();
        EXPECT_EQ(c.call(), KOVA_ERR_FAILED) << c.what;
        // About 200 ms each; the port's own write limit would be 50 s and more.
        EXPECT_LT(Clock::now() - start, 5s) << c.what;
        watchdog.progress();
    }

    // Reading again, the adapter takes the backlog and answers.
    sim.faults().host_reads_stopped = false;
    EXPECT_TRUE(eventually(
        [&] { return GetConfigValue(KOVA_CFG_BITRATE, &got, &length, 200) == KOVA_OK; }));
    EXPECT_EQ(got, 500000u);
}

// 0 bit/s would take adapter and nodes off the bus: refused before anything is sent.
TEST_F(AdapterLink, ABitRateOfZeroIsRefusedUnsent) {
    sim.clear_logs();
    for (std::uint16_t node : {0, 1}) {
        EXPECT_EQ(KOVA_SetNewBaudRate(node, 0, 100), KOVA_ERR_FAILED) << node;
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(sim.host_frames().empty());
    EXPECT_TRUE(sim.config_requests().empty());
    EXPECT_EQ(sim.bitrate(), 500000u);
}

TEST_F(AdapterLink, ClosedPortPaths) {
    KOVA_CloseDevice();
    const std::uint32_t rate = 125000, four = 4;
    std::uint32_t got = 0, length = 4;
    const CANMessage frame = record(1, 0);
    const auto start = Clock::now();
    EXPECT_EQ(stdout_of([&] {
                  EXPECT_EQ(SendCANMessage(&frame, 100), KOVA_ERR_FAILED);
                  EXPECT_EQ(SetConfigValue(KOVA_CFG_BITRATE, &rate, &four, 2000), KOVA_ERR_FAILED);
                  EXPECT_EQ(GetConfigValue(KOVA_CFG_BITRATE, &got, &length, 2000), KOVA_ERR_FAILED);
              }),
              "RT_COM::WriteBuf Not opened\nRT_COM::WriteBuf Not opened\n"
              "RT_COM::WriteBuf Not opened\n");
    EXPECT_LT(Clock::now() - start, 1500ms);
    EXPECT_EQ(KOVA_CloseDevice(), 1);
}

}  // namespace

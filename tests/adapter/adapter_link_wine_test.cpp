// The adapter link through the real kova.dll under Wine, against kova-sim on a COM
// port. Usage: adapter_link_wine_test PORT MODE, where MODE names the sim's faults:
// normal (nodes 1, 2 and 3), silent, wrongid or late (answers 300 ms late).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "capture.h"
#include "kova.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kova::test::stdout_of;

int g_port = 0;

std::atomic<int> g_frames{0};
CANMessage g_last_seen{};

void KOVA_CALL count_frames(void*, const void* data, uint32_t) {
    std::memcpy(&g_last_seen, data, sizeof g_last_seen);
    ++g_frames;
}

template <typename F>
bool eventually(F&& condition) {
    const auto end = Clock::now() + 3s;
    while (Clock::now() < end && !condition()) std::this_thread::sleep_for(2ms);
    return condition();
}

CANMessage check_frame(uint16_t node) {
    CANMessage m{};
    m.ID = static_cast<uint32_t>(node) << 4 | 0x04;
    m.Format = 1;
    return m;
}

class Link : public testing::Test {
  protected:
    void SetUp() override {
        CANMessage drain;
        RecvCANMessage(&drain, 0);
        g_frames = 0;
        SetRxPackageCallBack(&count_frames, nullptr);
        ASSERT_TRUE(KOVA_OpenDevice(g_port, 115200));
    }
    void TearDown() override {
        KOVA_CloseDevice();
        SetRxPackageCallBack(nullptr, nullptr);
    }
};

using normal = Link;
using silent = Link;
using wrongid = Link;
using late = Link;

TEST_F(normal, BusFramesReachCallbackAndMailboxLatestWins) {
    for (uint16_t node = 1; node <= 3; ++node) {
        const CANMessage check = check_frame(node);
        ASSERT_EQ(SendCANMessage(&check, 200), KOVA_OK);
    }
    ASSERT_TRUE(eventually([] { return g_frames == 3; }));
    CANMessage m{};
    ASSERT_EQ(RecvCANMessage(&m, 0), KOVA_OK);
    EXPECT_EQ(m.ID, 3u << 4 | 0x0E);  // node 3's reply, the latest
    EXPECT_EQ(std::memcmp(&m, &g_last_seen, sizeof m), 0);
    EXPECT_EQ(RecvCANMessage(&m, 0), KOVA_ERR_FAILED);
    EXPECT_EQ(RecvCANMessage(nullptr, 0), KOVA_ERR_FAILED);
}

// Records that kova-sim sends when told to through its control channel.
void tell_sim(const char* commands) {
    const char* path = std::getenv("KOVA_SIM_CONTROL");
    ASSERT_NE(path, nullptr) << "run through scripts/with-sim";
    std::FILE* control = std::fopen(path, "w");
    ASSERT_NE(control, nullptr) << path;
    std::fputs(commands, control);
    std::fclose(control);
}

TEST_F(normal, RoutesByKindAlone) {
    tell_sim("record 1fffea0 ff\nraw 15\nraw 17\nrecord 100 0\nrecord 101 1\nrecord 1fe fe\n");
    ASSERT_TRUE(eventually([] { return g_frames == 3; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(g_frames, 3);  // neither the configuration record nor 15 or 17 bytes
    CANMessage m{};
    ASSERT_EQ(RecvCANMessage(&m, 0), KOVA_OK);  // one signal, the latest frame
    EXPECT_EQ(m.ID, 0x1FEu);
    EXPECT_EQ(m.Kind, 0xFE);
    EXPECT_EQ(m.Data[7], static_cast<uint8_t>(0x1FE + 7));
    EXPECT_EQ(RecvCANMessage(&m, 0), KOVA_ERR_FAILED);
}

TEST_F(normal, ConfigurationLengthsAndAnswersStayOffTheFrameRoad) {
    const struct {
        uint32_t id;
        uint32_t length;
    } table[] = {{0x1FFFEA0, 1}, {0x1FFFEB0, 1}, {KOVA_CFG_BITRATE, 4},
                 {0x1FFFEFF, 4}, {0x1FFFEE0, 8}, {0x1FFFEED, 8}};
    const uint8_t value[8] = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28};
    for (const auto& row : table) {
        const uint32_t count = 8;
        ASSERT_EQ(SetConfigValue(row.id, value, &count, 500), KOVA_OK) << std::hex << row.id;
        uint8_t back[8] = {};
        uint32_t capacity = 8;
        ASSERT_EQ(GetConfigValue(row.id, back, &capacity, 500), KOVA_OK);
        EXPECT_EQ(capacity, row.length);
        EXPECT_EQ(std::memcmp(back, value, row.length), 0);
    }
    // The table's bit rate value set the bus to some odd rate: back to the nodes' one.
    const uint32_t rate = 500000, four = 4;
    ASSERT_EQ(SetConfigValue(KOVA_CFG_BITRATE, &rate, &four, 500), KOVA_OK);
    const uint32_t eight = 8;
    EXPECT_EQ(SetConfigValue(0x1FFFEDF, value, &eight, 100), KOVA_ERR_FAILED);
    EXPECT_EQ(SetConfigValue(0x1FFFEEE, value, &eight, 100), KOVA_ERR_FAILED);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(g_frames, 0);
    CANMessage m;
    EXPECT_EQ(RecvCANMessage(&m, 0), KOVA_ERR_FAILED);
}

TEST_F(normal, CallbackSurvivesCloseAndReopen) {
    EXPECT_EQ(KOVA_CloseDevice(), 1);
    EXPECT_EQ(KOVA_CloseDevice(), 1);
    const CANMessage first = check_frame(1), second = check_frame(2);
    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(SendCANMessage(&first, 200), KOVA_ERR_FAILED); }),
              "RT_COM::WriteBuf Not opened\n");
    ASSERT_TRUE(KOVA_OpenDevice(g_port, 115200));
    ASSERT_EQ(SendCANMessage(&second, 200), KOVA_OK);
    EXPECT_TRUE(eventually([] { return g_frames == 1; }));
}

TEST_F(silent, ExchangesFailAfterTheirTimeout) {
    const uint32_t rate = 250000, four = 4;
    uint32_t got = 5, length = 4;
    const auto start = Clock::now();
    EXPECT_EQ(SetConfigValue(KOVA_CFG_BITRATE, &rate, &four, 200), KOVA_ERR_FAILED);
    EXPECT_EQ(GetConfigValue(KOVA_CFG_BITRATE, &got, &length, 200), KOVA_ERR_FAILED);
    EXPECT_GE(Clock::now() - start, 350ms);
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(length, 4u);
}

TEST_F(wrongid, WritesAcceptAnyAnswerReadsCheckTheIdentifier) {
    const uint32_t rate = 250000, four = 4;
    EXPECT_EQ(SetConfigValue(KOVA_CFG_BITRATE, &rate, &four, 500), KOVA_OK);
    uint32_t got = 5, length = 4;
    EXPECT_EQ(GetConfigValue(KOVA_CFG_BITRATE, &got, &length, 500), KOVA_ERR_FAILED);
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(length, 4u);
}

TEST_F(late, AReplyAfterTheTimeoutIsDiscardedByTheNextExchange) {
    uint32_t got = 0, length = 4;
    EXPECT_EQ(GetConfigValue(KOVA_CFG_BITRATE, &got, &length, 100), KOVA_ERR_FAILED);
    std::this_thread::sleep_for(400ms);  // the late answer lands while nobody waits
    // The same question again: only its own, again late, answer could satisfy it.
    EXPECT_EQ(GetConfigValue(KOVA_CFG_BITRATE, &got, &length, 100), KOVA_ERR_FAILED);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(GetConfigValue(KOVA_CFG_BITRATE, &got, &length, 1000), KOVA_OK);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: adapter_link_wine_test PORT MODE\n");
        return 2;
    }
    g_port = std::atoi(argv[1]);
    testing::GTEST_FLAG(filter) = std::string(argv[2]) + ".*";
    return RUN_ALL_TESTS();
}

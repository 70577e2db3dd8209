// Record routing, the frame calls and the configuration channel through the real
// library, over a pseudo-terminal, against the virtual adapter in process: the shared
// cases of adapter_link.h, and those only an adapter in process can show (what
// reached the adapter, faults switched in the middle of a case, a stalled line).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "adapter_link.h"
#include "kova.h"
#include "kova_sim/adapter.h"
#include "process_state.h"
#include "tables/command_codes.h"
#include "watchdog.h"

namespace {

using namespace std::chrono_literals;
using kova::sim::VirtualAdapter;
using kova::test::eventually;
using kova::test::exclusive_flag;
using kova::test::link_record;
using kova::test::same;
using kova::test::stdout_of;
using Clock = std::chrono::steady_clock;

class InProcessPeer : public kova::test::AdapterPeer {
  public:
    std::int32_t port() const override { return sim.port_number(); }
    void send_record(std::uint32_t id, std::uint8_t kind) override {
        sim.send_record(link_record(id, kind));
    }
    void send_raw(std::size_t payload) override {
        sim.send_raw_packet(std::vector<std::uint8_t>(payload, 0x11));
    }

    VirtualAdapter sim;
};

class AdapterLink : public kova::test::LinkTest {
  protected:
    kova::test::AdapterPeer& peer() override { return peer_; }

    InProcessPeer peer_;
    VirtualAdapter& sim = peer_.sim;
};

TEST_F(AdapterLink, RoutesByKindAlone) {
    kova::test::routes_by_kind_alone(peer(), seen);
}

TEST_F(AdapterLink, LatestFrameWinsAndNullLeavesTheSignal) {
    kova::test::latest_frame_wins_and_null_leaves_the_signal(peer(), seen);
}

TEST_F(AdapterLink, CallbackCopyEqualsTheMailboxAndSurvivesReopen) {
    kova::test::callback_copy_equals_the_mailbox_and_survives_reopen(peer(), seen);
}

TEST_F(AdapterLink, ConfigurationLengthsAndAnswersStayOffTheFrameRoad) {
    kova::test::configuration_lengths_round_trip(seen);
}

TEST_F(AdapterLink, ClosedPortPaths) {
    kova::test::closed_port_paths();
}

TEST_F(AdapterLink, SilentAdapterFailsAfterTheTimeout) {
    sim.faults().config_silent = true;
    kova::test::silent_adapter_fails_after_the_timeout();
}

TEST_F(AdapterLink, ReadsCheckTheIdentifierWritesDoNot) {
    const std::uint32_t rate = 250000, four = 4;
    ASSERT_EQ(SetConfigValue(KOVA_CFG_BITRATE, &rate, &four, 500), KOVA_OK);
    EXPECT_EQ(sim.bitrate(), 250000u);
    sim.faults().config_wrong_id = true;
    kova::test::reads_check_the_identifier_writes_do_not();
}

TEST_F(AdapterLink, AReplyAfterTheTimeoutIsDiscardedByTheNextExchange) {
    sim.faults().config_delay_ms = 300;
    kova::test::a_reply_after_the_timeout_is_discarded_by_the_next_exchange();
}

TEST_F(AdapterLink, BusFramesGoOutUnchanged) {
    CANMessage odd = link_record(0x7FF, 0xFE);
    odd.DataLen = 12;  // not ours to check
    odd.Format = 0;
    odd.Request = 1;
    EXPECT_EQ(SendCANMessage(&odd, 200), KOVA_OK);
    CANMessage config = link_record(0x1FFFEA0, KOVA_KIND_CONFIG);
    EXPECT_EQ(SendCANMessage(&config, 200), KOVA_ERR_FAILED);
    ASSERT_TRUE(eventually([&] { return !sim.host_frames().empty(); }));
    std::this_thread::sleep_for(50ms);
    const auto frames = sim.host_frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(same(frames[0], odd));
    EXPECT_TRUE(sim.config_requests().empty());
}

TEST_F(AdapterLink, ExactlyTheTablesLengthIsSent) {
    const std::uint8_t value[8] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};
    for (const kova::test::KnownConfig& c : kova::test::known_configs()) {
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
        for (std::uint32_t i = 0; i < 8; ++i) {
            EXPECT_EQ(r.Data[i], i < c.length ? value[i] : 0) << i;
        }
    }
    sim.clear_logs();
    const std::uint32_t three = 3, eight = 8;
    for (const std::uint32_t outside : kova::test::unknown_configs()) {
        EXPECT_EQ(SetConfigValue(outside, value, &eight, 100), KOVA_ERR_FAILED);
    }
    EXPECT_EQ(SetConfigValue(KOVA_CFG_BITRATE, value, &three, 100), KOVA_ERR_FAILED);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(sim.config_requests().empty());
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
    sim.send_record(link_record(KOVA_CFG_BITRATE, KOVA_KIND_CONFIG));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(SetConfigValue(KOVA_CFG_BITRATE, &rate, &four, 200), KOVA_ERR_FAILED);
}

// An adapter that stops taking bytes: once the line's queue is full, every
// configuration call ends soon after its time-out instead of the port's long one.
TEST_F(AdapterLink, ConfigurationCallsKeepTheirTimeOutWhenTheAdapterStopsReading) {
    kova::test::Watchdog watchdog(30s, "a configuration call waited on a stalled write");
    sim.faults().host_reads_stopped = true;
    const CANMessage frame = link_record(0x321, 0);
    int sent = 0;
    while (sent < 100000 && SendCANMessage(&frame, 20) == KOVA_OK) ++sent;
    ASSERT_LT(sent, 100000) << "the line's queue never filled";

    const std::uint32_t rate = 250000, four = 4;
    std::uint32_t got = 0, length = 4;
    const std::uint8_t* table = kova::tables::kReferenceCodes.data();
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

// 0 bit/s would take adapter and nodes off the bus: refused before anything is sent,
// by every call that sets a bit rate.
TEST_F(AdapterLink, ABitRateOfZeroIsRefusedUnsent) {
    const std::uint32_t zero = 0, four = 4;
    const std::uint8_t* table = kova::tables::kReferenceCodes.data();
    const struct {
        const char* what;
        std::function<std::int32_t()> call;
        const char* printed;
    } calls[] = {
        {"KOVA_SetNewBaudRate to every node", [] { return KOVA_SetNewBaudRate(0, 0, 100); }, ""},
        {"KOVA_SetNewBaudRate to node 1", [] { return KOVA_SetNewBaudRate(1, 0, 100); }, ""},
        {"KOVA_Init", [&] { return KOVA_Init(0, table); }, "ret = 4\n"},
        {"SetConfigValue", [&] { return SetConfigValue(KOVA_CFG_BITRATE, &zero, &four, 100); }, ""},
    };
    sim.clear_logs();
    for (const auto& c : calls) {
        std::int32_t result = KOVA_OK;
        EXPECT_EQ(stdout_of([&] { result = c.call(); }), c.printed) << c.what;
        EXPECT_EQ(result, KOVA_ERR_FAILED) << c.what;
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(sim.host_frames().empty());
    EXPECT_TRUE(sim.config_requests().empty());
    EXPECT_EQ(sim.bitrate(), 500000u);
}

// What an earlier port left on the frame signal, a frame nobody took or the wake-up of
// a failure nobody waited for, is no frame of the next port.
TEST_F(AdapterLink, EachOpenStartsWithNoFrame) {
    const CANMessage probe = link_record(0x99, 0);
    const struct {
        const char* what;
        std::function<void(VirtualAdapter&)> leave;
        std::function<bool()> left;
    } cases[] = {
        {"a frame nobody took", [](VirtualAdapter& a) { a.send_record(link_record(0x42, 0)); },
         [&] { return seen.count() > 0; }},
        {"a failure nobody waited for", [](VirtualAdapter& a) { a.vanish(); },
         // The reader has seen it, not only a write.
         [&] {
             return stdout_of([&] { SendCANMessage(&probe, 100); }) ==
                    "RT_COM::WriteBuf the port has failed\n";
         }},
    };
    for (const auto& c : cases) {
        VirtualAdapter earlier;
        ASSERT_TRUE(KOVA_OpenDevice(earlier.port_number(), 115200)) << c.what;
        c.leave(earlier);
        ASSERT_TRUE(eventually(c.left)) << c.what;
        ASSERT_TRUE(KOVA_OpenDevice(sim.port_number(), 115200)) << c.what;
        CANMessage m{};
        EXPECT_EQ(RecvCANMessage(&m, 0), KOVA_ERR_FAILED) << c.what;
        sim.send_record(link_record(0x43, 0));
        ASSERT_EQ(RecvCANMessage(&m, 1000), KOVA_OK) << c.what;
        EXPECT_TRUE(same(m, link_record(0x43, 0))) << c.what;
    }
}

// A child that exits normally runs the library's teardown on its copy of the link: it
// must leave the parent's port, wake pipe and reader as they were.
TEST_F(AdapterLink, AChildThatExitsLeavesTheParentsLinkAlone) {
    const CANMessage out = link_record(0x31, 0);
    ASSERT_EQ(SendCANMessage(&out, 200), KOVA_OK);
    ASSERT_TRUE(eventually([&] { return sim.host_frames().size() == 1; }));
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) std::exit(0);  // atexit and the static destructors, the library's too
    ASSERT_GT(child, 0);
    int status = -1;
    const bool ended = eventually([&] { return waitpid(child, &status, WNOHANG) == child; }, 10s);
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    EXPECT_TRUE(ended) << "the child's teardown hung";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    EXPECT_EQ(exclusive_flag(sim.device_path()), 1);
    ASSERT_EQ(SendCANMessage(&out, 200), KOVA_OK);
    EXPECT_TRUE(eventually([&] { return sim.host_frames().size() == 2; }));
    sim.send_record(link_record(0x32, 0));
    CANMessage m{};
    ASSERT_EQ(RecvCANMessage(&m, 1000), KOVA_OK);
    EXPECT_TRUE(same(m, link_record(0x32, 0)));
}

}  // namespace

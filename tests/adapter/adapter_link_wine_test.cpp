// The adapter link through the real kova.dll under Wine, against kova-sim on a COM
// port: the shared cases of adapter_link.h, and the nodes' answers on a real bus.
// Usage: adapter_link_wine_test PORT MODE, where MODE names the sim's faults: normal
// (nodes 1, 2 and 3), silent, wrongid or late (answers 300 ms late).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "adapter_link.h"
#include "kova.h"
#include "wine_mode_main.h"

namespace {

using kova::test::eventually;
using kova::test::same;

// kova-sim, told what to send through its control channel.
class SimPeer : public kova::test::AdapterPeer {
  public:
    std::int32_t port() const override { return port_; }
    void send_record(std::uint32_t id, std::uint8_t kind) override {
        char line[64];
        std::snprintf(line, sizeof line, "record %x %x\n", static_cast<unsigned>(id),
                      static_cast<unsigned>(kind));
        tell(line);
    }
    void send_raw(std::size_t payload) override { tell("raw " + std::to_string(payload) + "\n"); }

    static inline std::int32_t port_ = 0;

  private:
    static void tell(const std::string& commands) {
        const char* path = std::getenv("KOVA_SIM_CONTROL");
        ASSERT_NE(path, nullptr) << "run through scripts/with-sim";
        std::FILE* control = std::fopen(path, "w");
        ASSERT_NE(control, nullptr) << path;
        std::fputs(commands.c_str(), control);
        std::fclose(control);
    }
};

class Link : public kova::test::LinkTest {
  protected:
    kova::test::AdapterPeer& peer() override { return peer_; }

  private:
    SimPeer peer_;
};

// One fixture name per sim mode: main runs the mode's tests only.
using normal = Link;
using silent = Link;
using wrongid = Link;
using late = Link;

CANMessage check_frame(std::uint16_t node) {
    CANMessage m{};
    m.ID = static_cast<std::uint32_t>(node) << 4 | 0x04;
    m.Format = 1;
    return m;
}

TEST_F(normal, BusFramesReachCallbackAndMailboxLatestWins) {
    for (std::uint16_t node = 1; node <= 3; ++node) {
        const CANMessage check = check_frame(node);
        ASSERT_EQ(SendCANMessage(&check, 200), KOVA_OK);
    }
    ASSERT_TRUE(eventually([&] { return seen.count() == 3; }));
    CANMessage m{};
    ASSERT_EQ(RecvCANMessage(&m, 0), KOVA_OK);
    EXPECT_EQ(m.ID, 3u << 4 | 0x0E);  // node 3's reply, the latest
    EXPECT_TRUE(same(m, seen.all().back()));
    EXPECT_EQ(RecvCANMessage(&m, 0), KOVA_ERR_FAILED);
    EXPECT_EQ(RecvCANMessage(nullptr, 0), KOVA_ERR_FAILED);
}

TEST_F(normal, RoutesByKindAlone) {
    kova::test::routes_by_kind_alone(peer(), seen);
}

TEST_F(normal, LatestFrameWinsAndNullLeavesTheSignal) {
    kova::test::latest_frame_wins_and_null_leaves_the_signal(peer(), seen);
}

TEST_F(normal, CallbackCopyEqualsTheMailboxAndSurvivesReopen) {
    kova::test::callback_copy_equals_the_mailbox_and_survives_reopen(peer(), seen);
}

TEST_F(normal, ConfigurationLengthsAndAnswersStayOffTheFrameRoad) {
    kova::test::configuration_lengths_round_trip(seen);
}

TEST_F(normal, ClosedPortPaths) {
    kova::test::closed_port_paths();
}

TEST_F(silent, SilentAdapterFailsAfterTheTimeout) {
    kova::test::silent_adapter_fails_after_the_timeout();
}

TEST_F(wrongid, ReadsCheckTheIdentifierWritesDoNot) {
    kova::test::reads_check_the_identifier_writes_do_not();
}

TEST_F(late, AReplyAfterTheTimeoutIsDiscardedByTheNextExchange) {
    kova::test::a_reply_after_the_timeout_is_discarded_by_the_next_exchange();
}

}  // namespace

int main(int argc, char** argv) {
    return kova::test::run_mode_on_port(argc, argv, SimPeer::port_);
}

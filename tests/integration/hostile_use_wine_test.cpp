// The hostile cases through the real kova.dll under Wine, against kova-sim on a COM
// port. Usage: hostile_use_wine_test PORT MODE, where MODE names the sim's setting:
// lookalike (another device sends remote frames with the node's ReplyOk identifier,
// and the node refuses its first 20 blocks), busy (another node sends 3000 frames a
// second, physical timing) or vanish (the adapter is unplugged through the control
// channel while a call waits).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "hostile.h"
#include "wine_mode_main.h"

namespace {

using namespace kova::test::hostile;

std::int32_t g_port = 0;

void tell_sim(const char* commands) {
    const char* path = std::getenv("KOVA_SIM_CONTROL");
    ASSERT_NE(path, nullptr) << "run through scripts/with-sim";
    std::FILE* control = std::fopen(path, "w");
    ASSERT_NE(control, nullptr) << path;
    std::fputs(commands, control);
    std::fclose(control);
}

class Hostile : public testing::Test {
  protected:
    void Open(std::uint32_t line_baud) {
        ASSERT_TRUE(KOVA_OpenDevice(g_port, line_baud));
        ASSERT_EQ(KOVA_Init(500000, kCommands), KOVA_OK);
    }
    void TearDown() override { KOVA_CloseDevice(); }
};

using lookalike = Hostile;
using busy = Hostile;
using vanish = Hostile;

TEST_F(lookalike, FramesThatOnlyShareTheReplysIdentifierPassNoBlock) {
    Open(115200);
    EXPECT_EQ(blocks_passed(20, 256), 0);
    EXPECT_EQ(blocks_passed(5, 256, 20), 5);
}

TEST_F(busy, NoReplyIsLostOnABusyBus) {
    Open(921600);
    EXPECT_EQ(lost_checks(300), 0);
}

TEST_F(vanish, AVanishedAdapterEndsTheWaitAndEveryLaterCall) {
    Open(115200);
    ends_promptly_when_the_adapter_vanishes([] { return KOVA_Erase(9, 0, kLongWaitMs); },
                                            [] { tell_sim("vanish\n"); });
    every_call_fails_at_once();
}

}  // namespace

int main(int argc, char** argv) {
    return kova::test::run_mode_on_port(argc, argv, g_port);
}

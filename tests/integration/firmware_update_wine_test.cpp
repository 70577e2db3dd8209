// A whole firmware update through the real kova.dll under Wine, against kova-sim on a
// COM port, with one node that erases slowly (kSlowErase). Usage:
//   firmware_update_wine_test PORT IMAGE_FILE
// IMAGE_FILE receives the image that was sent, for comparison with the sim's dump of
// the node's flash once it has ended.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "capture.h"
#include "update.h"

namespace {

using namespace kova::test;

int g_port = 0;
const char* g_image_file = nullptr;

class FirmwareUpdateWine : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KOVA_OpenDevice(g_port, 115200));
        ASSERT_EQ(KOVA_Init(500000, kNodeCommands), KOVA_OK);
    }
    void TearDown() override { KOVA_CloseDevice(); }
};

// First: it erases, and the update after it must leave the image in the flash.
TEST_F(FirmwareUpdateWine, AReplyThatCameTooLateAnswersNoLaterCommand) {
    late_reply_answers_nothing();
}

TEST_F(FirmwareUpdateWine, SendsTheWholeImage) {
    const std::vector<std::uint8_t> firmware = firmware_image();
    const std::string out = stdout_of([&] { update_node(firmware); });
    EXPECT_EQ(out, "");
    std::FILE* f = std::fopen(g_image_file, "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fwrite(firmware.data(), 1, firmware.size(), f), firmware.size());
    EXPECT_EQ(std::fclose(f), 0);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: firmware_update_wine_test PORT IMAGE_FILE\n");
        return 2;
    }
    g_port = std::atoi(argv[1]);
    g_image_file = argv[2];
    return RUN_ALL_TESTS();
}

// Calls made out of order, before any port is open: fixed outcomes, exact diagnostics.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <type_traits>

#include "capture.h"
#include "kova.h"
#include "tables/command_codes.h"

namespace {

using kova::test::stdout_of;

static_assert(std::is_same_v<decltype(KOVA_OpenDevice(0, 0)), uint8_t>);
static_assert(std::is_same_v<decltype(KOVA_CloseDevice()), uint8_t>);
static_assert(offsetof(CANMessage, ID) == 0 && offsetof(CANMessage, Data) == 4 &&
              offsetof(CANMessage, DataLen) == 12 && offsetof(CANMessage, Kind) == 13 &&
              offsetof(CANMessage, Format) == 14 && offsetof(CANMessage, Request) == 15);

TEST(ExportsBeforeOpen, RecordLayoutIsLittleEndianId) {
    CANMessage m{};
    m.ID = 0x12345678;
    std::uint8_t bytes[16];
    std::memcpy(bytes, &m, sizeof bytes);
    EXPECT_EQ(bytes[0], 0x78);
    EXPECT_EQ(bytes[1], 0x56);
    EXPECT_EQ(bytes[2], 0x34);
    EXPECT_EQ(bytes[3], 0x12);
}

TEST(ExportsBeforeOpen, CloseDeviceIsAlwaysTrueAndSilent) {
    EXPECT_EQ(stdout_of([] {
                  EXPECT_EQ(KOVA_CloseDevice(), 1);
                  EXPECT_EQ(KOVA_CloseDevice(), 1);
              }),
              "");
}

TEST(ExportsBeforeOpen, SendingFailsWithTheWritePathsMessage) {
    const CANMessage frame{0x123, {1, 2, 3}, 3, 0, 1, 0};
    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(SendCANMessage(&frame, 100), KOVA_ERR_FAILED); }),
              "RT_COM::WriteBuf Not opened\n");
    CANMessage config = frame;
    config.Kind = KOVA_KIND_CONFIG;
    EXPECT_EQ(stdout_of([&] {
                  EXPECT_EQ(SendCANMessage(&config, 100), KOVA_ERR_FAILED);
                  EXPECT_EQ(SendCANMessage(nullptr, 100), KOVA_ERR_FAILED);
              }),
              "");
}

TEST(ExportsBeforeOpen, ConfigurationFailsAtOnce) {
    std::uint32_t value = 500000, length = 4;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(
        stdout_of([&] {
            EXPECT_EQ(SetConfigValue(KOVA_CFG_BITRATE, &value, &length, 5000), KOVA_ERR_FAILED);
            EXPECT_EQ(GetConfigValue(KOVA_CFG_BITRATE, &value, &length, 5000), KOVA_ERR_FAILED);
        }),
        "RT_COM::WriteBuf Not opened\nRT_COM::WriteBuf Not opened\n");
    // Neither waited for its 5 s reply time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(value, 500000u);
    EXPECT_EQ(length, 4u);
}

TEST(ExportsBeforeOpen, BadConfigurationArgumentsSendNothing) {
    std::uint32_t value = 0, short_count = 3, count = 4;
    EXPECT_EQ(stdout_of([&] {
                  EXPECT_EQ(SetConfigValue(KOVA_CFG_BITRATE, &value, &short_count, 10),
                            KOVA_ERR_FAILED);
                  EXPECT_EQ(SetConfigValue(0x1FFFEDF, &value, &count, 10), KOVA_ERR_FAILED);
                  EXPECT_EQ(SetConfigValue(KOVA_CFG_BITRATE, nullptr, &count, 10), KOVA_ERR_FAILED);
                  EXPECT_EQ(SetConfigValue(KOVA_CFG_BITRATE, &value, nullptr, 10), KOVA_ERR_FAILED);
                  EXPECT_EQ(GetConfigValue(KOVA_CFG_BITRATE, &value, nullptr, 10), KOVA_ERR_FAILED);
                  EXPECT_EQ(GetConfigValue(KOVA_CFG_BITRATE, nullptr, &count, 10), KOVA_ERR_FAILED);
              }),
              "");
}

TEST(ExportsBeforeOpen, BootloaderCallsFailWithTheirLines) {
    const uint8_t* codes = kova::tables::kReferenceCodes.data();
    uint32_t word1 = 7, word2 = 7;
    const uint8_t block[4] = {1, 2, 3, 4};
    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(KOVA_Init(500000, codes), KOVA_ERR_FAILED); }),
              "RT_COM::WriteBuf Not opened\nret = 0\n");
    EXPECT_EQ(
        stdout_of([&] { EXPECT_EQ(KOVA_NodeCheck(1, &word1, &word2, 100), KOVA_ERR_FAILED); }),
        "RT_COM::WriteBuf Not opened\nret = 0\n");
    EXPECT_EQ(word1, 7u);
    EXPECT_EQ(stdout_of([&] {
                  EXPECT_EQ(KOVA_Erase(1, 0, 100), KOVA_ERR_FAILED);
                  EXPECT_EQ(KOVA_Excute(1, 0), KOVA_ERR_FAILED);
                  EXPECT_EQ(KOVA_Write(1, 0x1000, block, sizeof block, 100), KOVA_ERR_FAILED);
                  EXPECT_EQ(KOVA_SetNewBaudRate(1, 250000, 100), KOVA_ERR_FAILED);
              }),
              "RT_COM::WriteBuf Not opened\nRT_COM::WriteBuf Not opened\n"
              "RT_COM::WriteBuf Not opened\nRT_COM::WriteBuf Not opened\n");
}

TEST(ExportsBeforeOpen, ReceiveWithoutAFrameFails) {
    CANMessage m{};
    EXPECT_EQ(RecvCANMessage(&m, 0), KOVA_ERR_FAILED);
    EXPECT_EQ(RecvCANMessage(nullptr, 0), KOVA_ERR_FAILED);
    EXPECT_EQ(SetRxPackageCallBack(nullptr, nullptr), KOVA_OK);
}

}  // namespace

// The steps of a firmware update through the exported calls, shared by the Linux
// test and the one under Wine: the node, its image, the update itself and the late
// reply case.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "kova.h"
#include "tables/command_codes.h"

namespace kova::test {

constexpr std::uint16_t kUpdateNode = 2;
constexpr std::uint32_t kFlashBase = 0x08000000;
constexpr std::uint32_t kImageSize = 256 * 1024;
constexpr std::uint32_t kBlockSize = 1024;
constexpr std::uint32_t kNodeVersion = 0x00010203;
inline constexpr const std::uint8_t* kNodeCommands = tables::kReferenceCodes.data();
// How long the node takes to erase in the late reply case.
constexpr std::chrono::milliseconds kSlowErase{300};

inline std::vector<std::uint8_t> firmware_image() {
    std::vector<std::uint8_t> bytes(kImageSize);
    std::uint32_t x = 0xC0FFEE;
    for (std::uint8_t& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return bytes;
}

// Check, erase, the image in 1 KiB blocks, execute: every call must succeed.
inline void update_node(const std::vector<std::uint8_t>& firmware) {
    std::uint32_t version = 0, size = 0;
    ASSERT_EQ(KOVA_NodeCheck(kUpdateNode, &version, &size, 1000), KOVA_OK);
    EXPECT_EQ(version, kNodeVersion);
    EXPECT_EQ(size, kImageSize);
    ASSERT_EQ(KOVA_Erase(kUpdateNode, 0, 2000), KOVA_OK);
    for (std::uint32_t offset = 0; offset < firmware.size(); offset += kBlockSize) {
        ASSERT_EQ(KOVA_Write(kUpdateNode, kFlashBase + offset, firmware.data() + offset, kBlockSize,
                             1000),
                  KOVA_OK)
            << "block at " << offset;
    }
    ASSERT_EQ(KOVA_Excute(kUpdateNode, kFlashBase), KOVA_OK);
}

// With a node that erases for kSlowErase: an erase that timed out gets its ReplyOk
// later, and that reply must answer neither the check nor the erase after it.
inline void late_reply_answers_nothing() {
    EXPECT_EQ(KOVA_Erase(kUpdateNode, 0, 100), KOVA_ERR_TIMEOUT);
    std::this_thread::sleep_for(kSlowErase + std::chrono::milliseconds(200));
    std::uint32_t version = 0, size = 0;
    ASSERT_EQ(KOVA_NodeCheck(kUpdateNode, &version, &size, 1000), KOVA_OK);
    EXPECT_EQ(version, kNodeVersion);  // the check's own reply, not the erase's
    EXPECT_EQ(size, kImageSize);
    EXPECT_EQ(KOVA_Erase(kUpdateNode, 0, 100), KOVA_ERR_TIMEOUT);
    std::this_thread::sleep_for(kSlowErase + std::chrono::milliseconds(200));
    const std::uint8_t block[16] = {};
    EXPECT_EQ(KOVA_Write(kUpdateNode, kFlashBase, block, sizeof block, 1000), KOVA_OK);
}

}  // namespace kova::test

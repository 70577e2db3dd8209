// The host's side of the hostile cases, shared by the Linux test and the one under
// Wine: blocks the node refuses while the bus carries lookalikes or copies of its
// replies, node checks on a busy bus, and the calls made around a vanished adapter.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "kova.h"
#include "tables/command_codes.h"

namespace kova::test::hostile {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint16_t kNode = 2;
constexpr std::uint32_t kFlashBase = 0x08000000;
inline constexpr const std::uint8_t* kCommands = tables::kReferenceCodes.data();
constexpr std::uint32_t kReplyOkId = std::uint32_t{kNode} << 4 | tables::kReferenceCodes[6];
// Far beyond what a failed port may take to end a call (a few milliseconds), far
// below the calls' own time-outs.
constexpr milliseconds kPrompt{1500};
constexpr std::uint32_t kLongWaitMs = 10000;

// Writes blocks, each at its own address after first, and returns how many the
// library reported as written. After each one the host pauses: copies of a verdict
// that come while the next command waits cannot be told from that command's reply.
inline int blocks_passed(int blocks, std::uint32_t block_size, std::uint32_t first = 0) {
    std::vector<std::uint8_t> block(block_size, 0x5A);
    int passed = 0;
    for (int i = 0; i < blocks; ++i) {
        const std::uint32_t at = kFlashBase + (first + static_cast<std::uint32_t>(i)) * block_size;
        passed += KOVA_Write(kNode, at, block.data(), block_size, 200) == KOVA_OK;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return passed;
}

// A host whose callback takes its time over every frame: the reader falls behind
// now and then and decodes several packets in one go, a reply among them.
inline void KOVA_CALL slow_callback(void*, const void*, uint32_t) {
    const auto end = Clock::now() + std::chrono::microseconds(150);
    while (Clock::now() < end) {
    }
}

// A host whose callback holds the reader up for milliseconds over every frame: what
// comes right behind a reply is decoded long after the reply's waiter went on.
inline void KOVA_CALL holding_callback(void*, const void*, uint32_t) {
    std::this_thread::sleep_for(milliseconds(3));
}

// Node checks that did not come back with the node's answer, with a slow callback.
inline int lost_checks(int checks) {
    SetRxPackageCallBack(&slow_callback, nullptr);
    int lost = 0;
    for (int i = 0; i < checks; ++i) {
        std::uint32_t w1 = 0, w2 = 0;
        lost += KOVA_NodeCheck(kNode, &w1, &w2, 200) != KOVA_OK;
    }
    SetRxPackageCallBack(nullptr, nullptr);
    return lost;
}

// Runs call on another thread, makes the adapter vanish once it waits, and expects it
// to end promptly with KOVA_ERR_FAILED.
inline void ends_promptly_when_the_adapter_vanishes(const std::function<std::int32_t()>& call,
                                                    const std::function<void()>& vanish) {
    auto result = std::async(std::launch::async, call);
    ASSERT_EQ(result.wait_for(milliseconds(300)), std::future_status::timeout)
        << "the call did not wait";
    const auto gone = Clock::now();
    vanish();
    ASSERT_EQ(result.wait_for(kPrompt), std::future_status::ready) << "the wait went on";
    EXPECT_LT(Clock::now() - gone, kPrompt);
    EXPECT_EQ(result.get(), KOVA_ERR_FAILED);
}

// After the port has failed: every call that sends or waits fails at once.
inline void every_call_fails_at_once() {
    CANMessage frame{};
    frame.ID = 0x123;
    std::uint32_t w1 = 0, w2 = 0, value = 0, length = 4;
    const std::vector<std::uint8_t> block(64, 0);
    const std::function<std::int32_t()> calls[] = {
        [&] { return RecvCANMessage(&frame, 0xFFFFFFFF); },
        [&] { return SendCANMessage(&frame, 1000); },
        [&] { return KOVA_NodeCheck(kNode, &w1, &w2, kLongWaitMs); },
        [&] { return KOVA_Erase(kNode, 0, kLongWaitMs); },
        [&] { return KOVA_Write(kNode, kFlashBase, block.data(), 64, kLongWaitMs); },
        [&] { return KOVA_SetNewBaudRate(kNode, 250000, kLongWaitMs); },
        [&] { return KOVA_Init(500000, kCommands); },
        [&] { return GetConfigValue(KOVA_CFG_BITRATE, &value, &length, kLongWaitMs); },
    };
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        SCOPED_TRACE(testing::Message() << "call " << i);
        const auto start = Clock::now();
        EXPECT_EQ(calls[i](), KOVA_ERR_FAILED);
        EXPECT_LT(Clock::now() - start, kPrompt);
    }
}

}  // namespace kova::test::hostile

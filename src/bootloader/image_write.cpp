// KOVA_Write: one image block as a WriteInfo frame and the block with its CRC-16 in
// WriteData frames of up to 8 bytes, then the node's verdict.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "bootloader/bootloader.h"
#include "bootloader/crc16.h"
#include "bootloader/reply_wait.h"

namespace kova::bootloader {
namespace {

// Node 0 gives no verdict on WriteInfo: it gets this long to get ready instead.
constexpr std::uint32_t kBroadcastPauseMs = 50;
constexpr std::uint32_t kFrameBytes = 8;

}  // namespace

std::int32_t Bootloader::Write(std::uint16_t node, std::uint32_t address, const std::uint8_t* data,
                               std::uint32_t length, std::uint32_t timeout) {
    if (!data || length > kMaxBlockLength) return KOVA_ERR_FAILED;
    if (Doubted(node, "KOVA_Write")) return KOVA_ERR_FAILED;
    const std::uint32_t total = length + 2;
    const std::unique_ptr<std::uint8_t[]> copy(new (std::nothrow) std::uint8_t[total]);
    if (!copy) return KOVA_ERR_FAILED;
    std::memcpy(copy.get(), data, length);
    const std::uint16_t crc = crc16_xmodem(copy.get(), length);
    copy[length] = static_cast<std::uint8_t>(crc >> 8);
    copy[length + 1] = static_cast<std::uint8_t>(crc);
    const std::int32_t result = SendBlock(node, address, copy.get(), total, timeout);
    // The verdict came, but what came with it shows an earlier one may have been a copy.
    return result == KOVA_OK && Doubted(node, "KOVA_Write") ? KOVA_ERR_FAILED : result;
}

std::int32_t Bootloader::SendBlock(std::uint16_t node, std::uint32_t address,
                                   const std::uint8_t* block, std::uint32_t total,
                                   std::uint32_t timeout) {
    CANMessage frame = bus_frame(frame_id(node, table_.WriteInfo));
    put_be32(frame.Data, address);
    put_be32(frame.Data + 4, total);
    frame.DataLen = kFrameBytes;
    if (const std::int32_t info = Command(node, frame, timeout, false).result; info != KOVA_OK)
        return info;
    if (node == 0) link_.SleepMs(kBroadcastPauseMs);
    // One record for all data frames: past a short last frame's DataLen it keeps the
    // bytes of the frame before.
    frame.ID = data_frame_id(node, table_.WriteData);
    Window window;
    for (std::uint32_t left = total; left > 0;) {
        const std::uint32_t n = std::min(left, kFrameBytes);
        const bool last = n == left && node != 0;
        // The node judges a block only after its last byte, but may refuse it early;
        // the copies still on their way must come before the last byte goes out.
        if (last) {
            if (const std::int32_t r = QuietGap(node, FailMeans::kRefusal); r != KOVA_OK) return r;
        }
        std::memcpy(frame.Data, block, n);
        frame.DataLen = static_cast<std::uint8_t>(n);
        const std::int32_t sent = last ? SendOpening(frame, window) : SendFrame(frame);
        if (sent != KOVA_OK) return sent;
        block += n;
        left -= n;
    }
    if (node == 0) return KOVA_OK;
    return Confirm(node, AwaitVerdict(node, timeout, Bound::kExclusive, window).result);
}

}  // namespace kova::bootloader

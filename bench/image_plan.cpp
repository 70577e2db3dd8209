#include "image_plan.h"

#include <chrono>
#include <random>

#include "block_records.h"

namespace kova::bench {

const std::vector<std::uint8_t>& image() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::mt19937 rng(42);
        std::vector<std::uint8_t> b(kImageSize);
        for (auto& x : b) x = static_cast<std::uint8_t>(rng());
        return b;
    }();
    return bytes;
}

std::vector<std::vector<CANMessage>> image_records() {
    std::vector<std::vector<CANMessage>> blocks;
    for (std::uint32_t at = 0; at < kImageSize; at += kBlockSize) {
        blocks.push_back(block_records(kNode, kFlashBase + at, &image()[at], kBlockSize));
    }
    return blocks;
}

double image_limit_seconds(std::uint32_t line_baud) {
    const CANMessage reply = reply_record(kNode, kReplyOk);
    double total = 0;
    for (const auto& records : image_records()) {
        total += block_limit_seconds(records, reply, {line_baud, kBusBitrate});
    }
    return total;
}

double library_write_seconds() {
    const auto start = std::chrono::steady_clock::now();
    for (std::uint32_t at = 0; at < kImageSize; at += kBlockSize) {
        if (KOVA_Write(kNode, kFlashBase + at, &image()[at], kBlockSize, kReplyTimeoutMs) !=
            KOVA_OK) {
            return -1;
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace kova::bench

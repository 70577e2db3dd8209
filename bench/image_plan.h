// The whole image of the benchmarks: 256 KiB of fixed random bytes written in 1 KiB
// blocks to node 1 at 0x08000000 on a 500 kbit/s bus, and the protocol's limit for it.
#pragma once

#include <cstdint>
#include <vector>

#include "kova.h"
#include "protocol_limit.h"

namespace kova::bench {

inline constexpr std::uint32_t kImageSize = 256 * 1024;
inline constexpr std::uint32_t kBlockSize = 1024;
inline constexpr std::uint32_t kFlashBase = 0x08000000;
inline constexpr std::uint16_t kNode = 1;
inline constexpr std::uint32_t kBusBitrate = 500000;
inline constexpr std::uint32_t kReplyTimeoutMs = 1000;

const std::vector<std::uint8_t>& image();
// One list of records per block, WriteInfo first.
std::vector<std::vector<CANMessage>> image_records();
double image_limit_seconds(std::uint32_t line_baud);

// The library writes the image block by block; seconds taken, or a negative number
// when a block was not accepted.
double library_write_seconds();

}  // namespace kova::bench

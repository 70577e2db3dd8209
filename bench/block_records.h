// The records of one image block exactly as the protocol puts them on the line: the
// WriteInfo frame, then the block with its CRC-16 in WriteData frames of up to 8 bytes,
// all built in one record so a short last frame carries the stale bytes of the one
// before; and the node's reply frame as the adapter hands it to the host.
#pragma once

#include <cstdint>
#include <vector>

#include "kova.h"
#include "tables/command_codes.h"

namespace kova::bench {

// The codes the benchmarks install: the reference bootloader's.
inline constexpr const std::uint8_t* kCommandTable = tables::kReferenceCodes.data();
inline constexpr std::uint8_t kWriteInfo = tables::kReferenceCodes[1];
inline constexpr std::uint8_t kWriteData = tables::kReferenceCodes[2];
inline constexpr std::uint8_t kReplyOk = tables::kReferenceCodes[6];
inline constexpr std::uint8_t kReplyFail = tables::kReferenceCodes[7];

std::uint16_t crc16_xmodem_bitwise(const std::uint8_t* data, std::size_t length);

std::vector<CANMessage> block_records(std::uint16_t node, std::uint32_t address,
                                      const std::uint8_t* data, std::uint32_t length);

// A reply without data: Kind 0, extended, DataLen 0.
CANMessage reply_record(std::uint16_t node, std::uint8_t code);

}  // namespace kova::bench

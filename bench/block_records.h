// The records of one image block exactly as the protocol puts them on the line: the
// WriteInfo frame, then the block with its CRC-16 in WriteData frames of up to 8 bytes,
// all built in one record so a short last frame carries the stale bytes of the one
// before; and the node's reply frame as the adapter hands it to the host.
#pragma once

#include <cstdint>
#include <vector>

#include "kova.h"

namespace kova::bench {

// The codes the benchmarks install, in the host's order: Erase, WriteInfo, WriteData,
// Check, SetBaudRate, Execute, ReplyOk, ReplyFail.
inline constexpr std::uint8_t kCommandTable[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x0E, 0x0F};
inline constexpr std::uint8_t kWriteInfo = 0x02;
inline constexpr std::uint8_t kWriteData = 0x03;
inline constexpr std::uint8_t kReplyOk = 0x0E;
inline constexpr std::uint8_t kReplyFail = 0x0F;

std::uint16_t crc16_xmodem_bitwise(const std::uint8_t* data, std::size_t length);

std::vector<CANMessage> block_records(std::uint16_t node, std::uint32_t address,
                                      const std::uint8_t* data, std::uint32_t length);

// A reply without data: Kind 0, extended, DataLen 0.
CANMessage reply_record(std::uint16_t node, std::uint8_t code);

}  // namespace kova::bench

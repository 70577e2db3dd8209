// CRC-16/XMODEM (poly 0x1021, init 0, no reflection, no final xor), bit by bit:
// the node checks image blocks with it. Check value over "123456789": 0x31C3.
// Written apart from the library's on purpose: the virtual node is the independent
// peer, so a fault in the host's CRC shows up as a refused block instead of agreeing
// with itself.
#pragma once

#include <cstdint>
#include <span>

namespace kova::sim {

std::uint16_t crc16_xmodem(std::span<const std::uint8_t> bytes);

}  // namespace kova::sim

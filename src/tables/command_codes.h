// The reference bootloader's command codes (docs/bootloader.md), in the order a host
// passes them to KOVA_Init: Erase, WriteInfo, WriteData, Check, SetBaudRate, Execute,
// ReplyOk, ReplyFail. kova-flash's default, kova-sim's nodes, the tests and the
// benchmarks all start from this one table.
#pragma once

#include <array>
#include <cstdint>

namespace kova::tables {

inline constexpr std::array<std::uint8_t, 8> kReferenceCodes = {0x01, 0x02, 0x03, 0x04,
                                                                0x05, 0x06, 0x0E, 0x0F};

}  // namespace kova::tables

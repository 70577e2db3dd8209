// CRC-16/XMODEM over an image block: polynomial 0x1021, initial 0, no reflection,
// no final XOR ("123456789" gives 0x31C3), one table lookup per byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kova::bootloader {

using Crc16Table = std::array<std::uint16_t, 256>;

// Entry i is the register after shifting i << 8 through eight steps, MSB first.
constexpr Crc16Table make_crc16_table() {
    Crc16Table table{};
    for (std::uint32_t i = 0; i < table.size(); ++i) {
        std::uint32_t crc = i << 8;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
        table[i] = static_cast<std::uint16_t>(crc);
    }
    return table;
}

inline constexpr Crc16Table kCrc16Table = make_crc16_table();

std::uint16_t crc16_xmodem(const std::uint8_t* data, std::size_t length);

}  // namespace kova::bootloader

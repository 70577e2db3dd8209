#include "bootloader/crc16.h"

namespace kova::bootloader {

static_assert(kCrc16Table[1] == 0x1021 && kCrc16Table[255] == 0x1EF0);

std::uint16_t crc16_xmodem(const std::uint8_t* data, std::size_t length) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        crc = static_cast<std::uint16_t>((crc << 8) ^ kCrc16Table[((crc >> 8) ^ data[i]) & 0xFF]);
    }
    return crc;
}

}  // namespace kova::bootloader

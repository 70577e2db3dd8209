#include "can_bits.h"

#include <vector>

namespace kova::bench {
namespace {

constexpr std::uint16_t kCrc15 = 0x4599;

void append(std::vector<bool>& bits, std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bits.push_back((value >> i) & 1);
}

std::uint16_t crc15(const std::vector<bool>& bits) {
    std::uint16_t crc = 0;
    for (bool bit : bits) {
        const bool top = (crc >> 14) & 1;
        crc = static_cast<std::uint16_t>((crc << 1) & 0x7FFF);
        if (bit != top) crc ^= kCrc15;
    }
    return crc;
}

std::uint32_t stuff_bits(const std::vector<bool>& bits) {
    std::uint32_t stuffed = 0;
    int run = 0;
    bool level = false;
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (i > 0 && bits[i] == level) {
            ++run;
        } else {
            level = bits[i];
            run = 1;
        }
        if (run == 5) {
            ++stuffed;
            level = !level;  // the stuff bit
            run = 1;
        }
    }
    return stuffed;
}

}  // namespace

std::uint32_t extended_frame_stuffed_bits(std::uint32_t id, const std::uint8_t* data,
                                          std::uint8_t dlc) {
    std::vector<bool> bits;
    append(bits, 0, 1);          // SOF
    append(bits, id >> 18, 11);  // base identifier
    append(bits, 0b11, 2);       // SRR, IDE
    append(bits, id, 18);        // identifier extension
    append(bits, 0, 3);          // RTR, r1, r0
    append(bits, dlc, 4);
    for (std::uint8_t i = 0; i < dlc; ++i) append(bits, data[i], 8);
    append(bits, crc15(bits), 15);
    return static_cast<std::uint32_t>(bits.size()) + stuff_bits(bits);
}

}  // namespace kova::bench

// Length on the bus of a classic CAN data frame with a 29-bit identifier, counted from
// the bits the controller really sends.
#pragma once

#include <cstdint>

namespace kova::bench {

// SOF to the end of the CRC sequence, stuff bits included (five equal bits are followed
// by one of the other value, which counts towards the next run).
std::uint32_t extended_frame_stuffed_bits(std::uint32_t id, const std::uint8_t* data,
                                          std::uint8_t dlc);

// CRC delimiter, ACK slot, ACK delimiter and seven EOF bits, then the three bits of
// interframe space before the next frame may start.
constexpr std::uint32_t kFrameTailBits = 10 + 3;

inline std::uint32_t extended_frame_bus_bits(std::uint32_t id, const std::uint8_t* data,
                                             std::uint8_t dlc) {
    return extended_frame_stuffed_bits(id, data, dlc) + kFrameTailBits;
}

}  // namespace kova::bench

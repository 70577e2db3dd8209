// Length on the bus of a classic CAN data frame with a 29-bit identifier, counted from
// the bits the controller really sends, as the virtual bus counts them
// (kova_sim/can_frame.h): stuff bits, CRC delimiter, ACK, EOF and the interframe space.
#pragma once

#include <cstdint>

namespace kova::bench {

std::uint32_t extended_frame_bus_bits(std::uint32_t id, const std::uint8_t* data, std::uint8_t dlc);

}  // namespace kova::bench

// A classic CAN frame as the virtual bus carries it, its conversion from and to the
// 16-byte serial record, and its length on the wire.
#pragma once

#include <array>
#include <cstdint>

#include "kova.h"
#include "kova_sim/time.h"

namespace kova::sim {

struct CanFrame {
    std::uint32_t id = 0;  // 29 bits when extended, else 11
    bool extended = true;
    bool remote = false;
    std::uint8_t dlc = 0;  // 0 to 8
    std::array<std::uint8_t, 8> data{};

    bool operator==(const CanFrame&) const = default;
};

// Record from the host: Format 1 = extended, Request 1 = remote frame; ID masked to
// its 29 or 11 bits, DataLen above 8 sends 8 bytes; a remote frame carries no data.
CanFrame frame_from_record(const CANMessage& record);
// Record to the host: Kind 0, Format and Request from the frame, Data after dlc zero.
CANMessage record_from_frame(const CanFrame& frame);

// Bits from SOF to the end of the CRC sequence, stuff bits included, computed over
// the frame's real bit sequence (CRC-15 included).
std::uint32_t stuffed_bits(const CanFrame& frame);

// Bits after the CRC sequence: CRC delimiter, ACK slot and delimiter, 7 bits EOF.
inline constexpr std::uint32_t kTrailerBits = 10;
// Interframe space before the next frame may start.
inline constexpr std::uint32_t kInterframeBits = 3;

// The whole time a frame holds the bus: stuffed bits, trailer and interframe space.
inline std::uint32_t frame_bits(const CanFrame& frame) {
    return stuffed_bits(frame) + kTrailerBits + kInterframeBits;
}

// Arbitration: the frame with the lower key wins the bus.
std::uint32_t arbitration_key(const CanFrame& frame);

}  // namespace kova::sim

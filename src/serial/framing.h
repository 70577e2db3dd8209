// The serial packet that carries records between the PC and the adapter:
//
//   AA AA | body | sum | 55 55
//
// The body is the payload with 0xA5 put before every A5, AA or 55 byte; the sum is
// the 8-bit sum of the payload bytes before stuffing, stuffed the same way.
// Example: 55 01 00 00 AA 11 22 33 44 A5 66 77 08 00 01 00 (sum 0x35) becomes
//   AA AA A5 55 01 00 00 A5 AA 11 22 33 44 A5 A5 66 77 08 00 01 00 35 55 55
#pragma once

#include <cstdint>

namespace kova::serial {

struct PacketBytes {
    std::uint8_t head = 0xAA;
    std::uint8_t tail = 0x55;
    std::uint8_t escape = 0xA5;
};

// Size of the receive and transmit buffers.
constexpr std::uint32_t kBufferSize = 8194;

// Longest packet for a payload of n bytes: everything stuffed.
constexpr std::uint32_t max_packet_size(std::uint32_t n) {
    return 2 * n + 6;
}

// Frames length payload bytes into out (room for max_packet_size(length));
// returns the packet's length.
std::uint32_t encode_packet(const std::uint8_t* payload, std::uint32_t length,
                            const PacketBytes& bytes, std::uint8_t* out);

// What the decoder keeps from one byte to the next.
struct DecoderState {
    std::uint32_t position = 0;  // bytes stored for the packet under way
    std::uint8_t sum = 0;        // running sum of the stored bytes
    bool escape_pending = false;
    bool in_packet = false;
    std::uint8_t previous = 0;  // the escape value after a byte taken under escape
    // Packets not delivered: a bad sum, too short, too long, cut off by the next head, or
    // a tail with no head before it. Each may have been a frame the host waits for.
    std::uint32_t damaged = 0;
};

// Feeds one received byte. Returns true when it completed a packet whose sum matches;
// its payload then stands at the start of buffer (size bytes) and its length in length.
// Never stores at or past buffer[size].
bool unpack_byte(DecoderState& state, std::uint8_t b, const PacketBytes& bytes,
                 std::uint8_t* buffer, std::uint32_t size, std::uint32_t& length);

}  // namespace kova::serial

// The adapter's side of the serial packet format, written on its own so that a
// fault in the host's framing is not mirrored here:
//
//   AA AA | payload, each A5/AA/55 byte preceded by A5 | sum | 55 55
//
// where sum is the payload's byte sum mod 256 before stuffing, stuffed like the
// payload. Example: the record 55 01 00 00 AA 11 22 33 44 A5 66 77 08 00 01 00 is
//   AA AA A5 55 01 00 00 A5 AA 11 22 33 44 A5 A5 66 77 08 00 01 00 35 55 55
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kova::sim {

inline constexpr std::uint8_t kHead = 0xAA;
inline constexpr std::uint8_t kTail = 0x55;
inline constexpr std::uint8_t kEscape = 0xA5;

// Frames a payload of any length (the host keeps only 16-byte ones).
std::vector<std::uint8_t> encode_packet(std::span<const std::uint8_t> payload);

// Rebuilds packets from the byte stream, one byte at a time. A head pair starts a
// packet (also inside one, abandoning it); an unescaped tail pair ends it. Packets
// whose sum does not match, or longer than the bound, are dropped and counted.
class PacketDecoder {
  public:
    static constexpr std::size_t kMaxPayload = 64;

    // True when b completed a good packet; payload() holds it until the next feed.
    bool feed(std::uint8_t b);
    std::span<const std::uint8_t> payload() const { return payload_; }
    std::uint64_t bad_packets() const { return bad_; }

  private:
    enum class State { kOutside, kInside, kEscaped, kOverflow };

    void store(std::uint8_t b);
    bool finish();

    State state_ = State::kOutside;
    bool after_head_ = false;  // the last byte was an unescaped head byte
    bool after_tail_ = false;  // the last byte was an unescaped tail byte
    std::vector<std::uint8_t> body_;
    std::vector<std::uint8_t> payload_;
    std::uint64_t bad_ = 0;
};

}  // namespace kova::sim

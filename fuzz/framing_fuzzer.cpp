// Any byte stream into the packet decoder: it never stores past the receive buffer,
// and every packet it delivers re-encodes to a packet that decodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "serial/framing.h"

namespace {

using kova::serial::DecoderState;
using kova::serial::kBufferSize;
using kova::serial::PacketBytes;

constexpr std::size_t kGuard = 64;
constexpr std::uint8_t kGuardByte = 0xE7;

void require(bool ok) {
    if (!ok) std::abort();
}

// A receive buffer followed by guard bytes that the decoder must never touch.
struct GuardedBuffer {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kBufferSize + kGuard, kGuardByte);
    std::uint8_t* data() { return bytes.data(); }
    bool guard_intact() const {
        for (std::size_t i = kBufferSize; i < bytes.size(); ++i) {
            if (bytes[i] != kGuardByte) return false;
        }
        return true;
    }
};

// The packet re-encoded and decoded afresh: delivered by its last byte and no other.
void check_round_trip(const std::uint8_t* payload, std::uint32_t length) {
    const PacketBytes specials;
    std::vector<std::uint8_t> packet(kova::serial::max_packet_size(length));
    const std::uint32_t n = kova::serial::encode_packet(payload, length, specials, packet.data());
    require(n <= packet.size());

    GuardedBuffer again;
    DecoderState state;
    std::uint32_t decoded = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const bool done = kova::serial::unpack_byte(state, packet[i], specials, again.data(),
                                                    kBufferSize, decoded);
        require(done == (i + 1 == n));
    }
    require(decoded == length);
    require(std::memcmp(again.data(), payload, length) == 0);
    require(again.guard_intact());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const PacketBytes specials;
    GuardedBuffer buffer;
    DecoderState state;
    for (std::size_t i = 0; i < size; ++i) {
        std::uint32_t length = 0xFFFFFFFF;
        const bool done =
            kova::serial::unpack_byte(state, data[i], specials, buffer.data(), kBufferSize, length);
        require(state.position <= kBufferSize);
        if (!done) continue;
        // Payload, checksum and first tail byte all lie inside the buffer.
        require(length + 2 <= kBufferSize);
        check_round_trip(buffer.data(), length);
    }
    require(buffer.guard_intact());
    return 0;
}

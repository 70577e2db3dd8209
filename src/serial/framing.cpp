#include "serial/framing.h"

namespace kova::serial {
namespace {

bool is_special(std::uint8_t b, const PacketBytes& bytes) {
    return b == bytes.escape || b == bytes.head || b == bytes.tail;
}

std::uint32_t put_stuffed(std::uint8_t b, const PacketBytes& bytes, std::uint8_t* out) {
    std::uint32_t n = 0;
    if (is_special(b, bytes)) out[n++] = bytes.escape;
    out[n++] = b;
    return n;
}

}  // namespace

std::uint32_t encode_packet(const std::uint8_t* payload, std::uint32_t length,
                            const PacketBytes& bytes, std::uint8_t* out) {
    std::uint32_t n = 0;
    out[n++] = bytes.head;
    out[n++] = bytes.head;
    std::uint8_t sum = 0;
    for (std::uint32_t i = 0; i < length; ++i) {
        n += put_stuffed(payload[i], bytes, out + n);
        sum = static_cast<std::uint8_t>(sum + payload[i]);
    }
    n += put_stuffed(sum, bytes, out + n);
    out[n++] = bytes.tail;
    out[n++] = bytes.tail;
    return n;
}

bool unpack_byte(DecoderState& s, std::uint8_t b, const PacketBytes& bytes, std::uint8_t* buffer,
                 std::uint32_t size, std::uint32_t& length) {
    // A head pair, or a packet that filled the buffer, starts a packet in its place.
    if ((b == bytes.head && s.previous == bytes.head) || s.position >= size) {
        // The first head byte of the pair was stored as data of any packet under way.
        const bool cut = s.in_packet && (s.position > 1 || b != bytes.head);
        s = DecoderState{0, 0, false, true, b, s.damaged + (cut ? 1u : 0u)};
        return false;
    }
    if (b == bytes.tail && s.previous == bytes.tail) {
        // A tail pair with no packet under way ends one whose head the line lost.
        if (!s.in_packet) {
            ++s.damaged;
            s.previous = 0;
            return false;
        }
        s.in_packet = false;
        // The pair is spent: a tail byte after it starts no pair with it.
        s.previous = 0;
        // The first tail byte was stored as data: position counts payload, sum, tail.
        const std::uint32_t stored = s.position;
        const std::uint8_t sum = s.sum;
        s.sum = 0;
        if (stored < 2) {
            ++s.damaged;
            return false;
        }
        const std::uint32_t payload = stored - 2;
        const std::uint8_t checksum = buffer[payload];
        // The running sum took in the checksum and the first tail byte as well: without
        // them it is the payload's own sum, which the checksum must equal.
        if (static_cast<std::uint8_t>(sum - checksum - bytes.tail) != checksum) {
            ++s.damaged;
            return false;
        }
        length = payload;
        return true;
    }
    s.previous = b;
    if (!s.in_packet) return false;
    if (s.escape_pending) {
        s.escape_pending = false;
        s.previous = bytes.escape;
    } else if (b == bytes.escape) {
        s.escape_pending = true;
        return false;
    }
    buffer[s.position++] = b;
    s.sum = static_cast<std::uint8_t>(s.sum + b);
    return false;
}

}  // namespace kova::serial

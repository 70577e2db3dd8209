#include "protocol_limit.h"

#include <algorithm>
#include <cstring>

#include "can_bits.h"

namespace kova::bench {
namespace {

constexpr double kBitsPerByte = 10;  // start bit, 8 data bits, stop bit

bool stuffed(std::uint8_t b) {
    return b == 0xA5 || b == 0xAA || b == 0x55;
}

// Head pair, the record with an escape before every A5, AA or 55 byte, the sum
// escaped alike, tail pair.
std::uint32_t packet_bytes(const CANMessage& record) {
    std::uint8_t bytes[sizeof record];
    std::memcpy(bytes, &record, sizeof bytes);
    std::uint32_t n = 2 + 2;
    std::uint8_t sum = 0;
    for (std::uint8_t b : bytes) {
        n += stuffed(b) ? 2 : 1;
        sum = static_cast<std::uint8_t>(sum + b);
    }
    return n + (stuffed(sum) ? 2 : 1);
}

}  // namespace

double line_seconds(const CANMessage& record, std::uint32_t baud) {
    return packet_bytes(record) * kBitsPerByte / baud;
}

double bus_seconds(const CANMessage& record, std::uint32_t bitrate) {
    return static_cast<double>(extended_frame_bus_bits(record.ID, record.Data, record.DataLen)) /
           bitrate;
}

double block_limit_seconds(const std::vector<CANMessage>& records, const CANMessage& reply,
                           const LineAndBus& link) {
    const double reply_back =
        bus_seconds(reply, link.bus_bitrate) + line_seconds(reply, link.line_baud);
    const CANMessage& info = records.front();
    double t =
        line_seconds(info, link.line_baud) + bus_seconds(info, link.bus_bitrate) + reply_back;
    double line = t;
    double bus = t;
    for (std::size_t i = 1; i < records.size(); ++i) {
        line += line_seconds(records[i], link.line_baud);
        bus = std::max(bus, line) + bus_seconds(records[i], link.bus_bitrate);
    }
    return bus + reply_back;
}

}  // namespace kova::bench

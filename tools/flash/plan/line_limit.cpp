#include "plan/line_limit.h"

#include <cmath>

namespace kova::flash {
namespace {

// A 16-byte record in its packet with nothing stuffed: two head bytes, the record,
// the sum, two tail bytes; ten bits a byte on the line (start, 8 data, stop).
constexpr double kPacketBits = (2 + 16 + 1 + 2) * 10;

// An extended data frame without stuff bits: 67 bits of frame, 8 per data byte.
constexpr double frame_bits(std::uint32_t data_bytes) {
    return 67 + 8.0 * data_bytes;
}

}  // namespace

LineLimit line_limit(std::uint32_t baud, std::uint32_t bitrate, std::uint32_t block) {
    // Per block: WriteInfo, the data frames with the CRC, and two replies on the bus.
    const std::uint64_t payload = std::uint64_t{block} + 2;
    const std::uint64_t data_frames = (payload + 7) / 8;
    const double serial_bits = (1.0 + static_cast<double>(data_frames)) * kPacketBits;
    const double bus_bits = frame_bits(8) * (1.0 + static_cast<double>(payload / 8)) +
                            (payload % 8 != 0 ? frame_bits(payload % 8) : 0.0) + 2 * frame_bits(0);
    return {block / (serial_bits / baud), block / (bus_bits / bitrate)};
}

std::string bound_name(const LineLimit& limit, std::uint32_t baud, std::uint32_t bitrate) {
    return limit.serial_bound() ? "serial line at " + std::to_string(baud) + " baud"
                                : "CAN bus at " + std::to_string(bitrate) + " bit/s";
}

std::uint32_t block_wait(std::uint32_t reply_wait, std::uint32_t size, const LineLimit& limit) {
    const double on_line_ms = 1000.0 * size / limit.bytes_per_second();
    const double wait = reply_wait + std::ceil(2 * on_line_ms);
    return wait >= 0xFFFFFFFE ? 0xFFFFFFFE : static_cast<std::uint32_t>(wait);
}

}  // namespace kova::flash

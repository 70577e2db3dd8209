// The fastest an image can go to a node over the serial line and the CAN bus,
// counting the frames of each block at their shortest: the figure a measured
// throughput is compared with.
#pragma once

#include <cstdint>
#include <string>

namespace kova::flash {

struct LineLimit {
    double serial = 0;  // image bytes per second the serial line can carry
    double bus = 0;     // image bytes per second the CAN bus can carry
    double bytes_per_second() const { return serial < bus ? serial : bus; }
    bool serial_bound() const { return serial <= bus; }
};

// baud > 0, bitrate > 0, block > 0.
LineLimit line_limit(std::uint32_t baud, std::uint32_t bitrate, std::uint32_t block);

// Which of the two limits: "serial line at 115200 baud" or "CAN bus at 500000 bit/s".
std::string bound_name(const LineLimit& limit, std::uint32_t baud, std::uint32_t bitrate);
// The wait in ms for the verdict on a block of size bytes: reply_wait, plus twice the
// block's own time on the slower of the two lines, since the node answers only once the
// last of it has arrived (a large block at a low baud takes seconds).
std::uint32_t block_wait(std::uint32_t reply_wait, std::uint32_t size, const LineLimit& limit);

}  // namespace kova::flash

// The shortest time the protocol allows for an image on a given line and bus, for a
// host and a node that react in no time. Per block: the WriteInfo packet crosses the
// line and its frame the bus, the node's reply frame crosses the bus and its packet the
// line; then the data packets cross the line back to back while the bus forwards each
// frame as soon as its packet is in and the bus is free, and the second reply comes
// back the same way. Serial bytes are 10 bits (8N1); frames are their exact length on
// the bus, stuff bits, tail and interframe space included.
#pragma once

#include <cstdint>
#include <vector>

#include "kova.h"

namespace kova::bench {

struct LineAndBus {
    std::uint32_t line_baud;
    std::uint32_t bus_bitrate;
};

// Seconds on the line for the packet that carries record.
double line_seconds(const CANMessage& record, std::uint32_t baud);
// Seconds on the bus for the frame that record stands for.
double bus_seconds(const CANMessage& record, std::uint32_t bitrate);

// records: WriteInfo first, then the WriteData frames (block_records).
double block_limit_seconds(const std::vector<CANMessage>& records, const CANMessage& reply,
                           const LineAndBus& link);

}  // namespace kova::bench

// The bridge's status, once a second: a line that rewrites itself on a terminal, or a
// JSON object per line for a controller with --json, and a last one at the end.
#pragma once

#include <cstdint>
#include <string>

namespace kova::bridge {

struct Status {
    std::size_t clients = 0;
    std::uint64_t from_bus = 0;      // frames the adapter brought
    std::uint64_t to_bus = 0;        // frames sent on the bus
    std::uint64_t dropped = 0;       // frames not delivered to slow clients
    std::uint64_t send_dropped = 0;  // client frames lost to a full send queue or a failed send
    std::uint64_t refused = 0;       // connections turned away
};

std::string status_line(const Status& s);
std::string status_json(const Status& s, const char* state);

}  // namespace kova::bridge

// How a command reaches the adapter: the port, the line, the bit rate and the waits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kova::flash {

struct LinkOptions {
    std::int32_t port = 0;     // 0 with simulate
    std::string port_name;     // as given, for messages
    bool by_identity = false;  // port_name is usb:SERIAL or path:NAME, found at the open
    std::uint32_t baud = 115200;
    std::optional<std::uint32_t> bitrate;  // the adapter's CAN bit rate, when to be set
    std::uint32_t timeout = 1000;          // reply wait in ms
    bool simulate = false;
    bool verbose = false;  // show the library's own lines on standard error
    std::string capture;   // file for the frames on the line, both ways; empty: none
};

}  // namespace kova::flash

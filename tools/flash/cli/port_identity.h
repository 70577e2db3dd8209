// --port by the adapter's identity rather than its number: usb:SERIAL (the USB serial
// the adapter reports) or path:NAME (its /dev/serial/by-path name, which stays with the
// socket it is plugged into). Either is found in the ports the library lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kova::flash {

// What the system knows of one listed port.
struct ListedPort {
    std::int32_t port = 0;
    std::optional<std::string> usb_serial;
    std::optional<std::string> by_path;
};

bool is_port_identity(const std::string& text);

struct PortChoice {
    std::optional<std::int32_t> port;
    std::string problem;  // when there is no port: why, as a sentence's end
};

// The one listed port that text (usb:... or path:...) names.
PortChoice choose_port(const std::string& text, const std::vector<ListedPort>& listed);

}  // namespace kova::flash

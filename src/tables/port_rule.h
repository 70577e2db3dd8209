// The fixed rule that names serial devices by port number on Linux: COM ranges to
// device families, and the pseudo-terminals (virtual adapters, socat, tests), all in the
// one table of port_rule.cpp. Pure text, so that the tools use it on every system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kova::tables {

// The device path of a port number, or nothing for numbers outside the rule.
std::optional<std::string> device_for_port(std::int32_t port);

// The port number of a device path, or nothing for paths outside the rule.
std::optional<std::int32_t> port_for_device(const std::string& path);

// Ports of pseudo-terminals, which no port listing shows.
bool is_pseudo_terminal(std::int32_t port);

}  // namespace kova::tables

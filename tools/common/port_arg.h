// The --port argument: a number, COMn, or (where the system names serial devices
// by path) a device path, turned into the port number the library opens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kova::common {

// nothing when text names no port; device paths only when device_paths is set.
std::optional<std::int32_t> parse_port(std::string_view text, bool device_paths);

// The device path of a port number by the Linux rule, if the rule names one.
std::optional<std::string> device_path_of(std::int32_t port);

}  // namespace kova::common

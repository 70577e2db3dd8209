// What the flasher asks of the operating system beyond the library: posix/ and
// win32/ each implement it, chosen by CMake.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kova::flash {

bool stdout_is_terminal();

// Whether --port takes device paths here, as the fixed Linux rule names them.
bool device_paths_supported();

// The device behind a port number, where the system names ports by path.
std::optional<std::string> port_device(std::int32_t port);

// What the system knows of the device behind a port, such as its USB vendor and
// product ("USB 0403:6001 FTDI FT232R USB UART"); empty when nothing.
std::string port_details(std::int32_t port);

// Runs call with standard output caught, and returns what was printed to it
// meanwhile (at most a few lines: the pipe behind it must not fill up).
std::string capture_stdout(const std::function<void()>& call);

}  // namespace kova::flash

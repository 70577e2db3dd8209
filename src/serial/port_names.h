// The fixed rule that names serial devices by port number on Linux:
//   COM1-COM32       /dev/ttyS0-31
//   COM33-COM64      /dev/ttyUSB0-31
//   COM65-COM96      /dev/ttyACM0-31
//   COM97-COM128     /dev/ttyAMA0-31  (on-board UARTs of single-board computers)
//   COM129-COM160    /dev/ttymxc0-31  (on-board UARTs of i.MX boards)
//   COM1000-COM1999  /dev/pts/0-999 (pseudo-terminals: virtual adapters, socat, tests)
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kova::serial {

// The device path of a port number, or nothing for numbers outside the rule.
std::optional<std::string> device_for_port(std::int32_t port);

// The port number of a device path, or nothing for paths outside the rule.
std::optional<std::int32_t> port_for_device(const std::string& path);

}  // namespace kova::serial

// The ports the library lists, with what the system knows of each, and the port that
// --port usb:SERIAL or path:NAME names among them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/port_identity.h"

namespace kova::flash {

// The port names KOVA_ScanDevice writes (COM3, ...), in its order.
std::vector<std::string> scanned_port_names();

std::vector<ListedPort> listed_ports();

// The port that identity names; throws ToolError (kExitAdapter) when no one listed
// port has it.
std::int32_t port_by_identity(const std::string& identity);

}  // namespace kova::flash

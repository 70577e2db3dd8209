// --capture: a tap on the serial line between the library and the adapter, for a bug
// report. The library opens a pseudo-terminal in place of the adapter's port, and a
// thread copies every byte between the two, as it comes, while it decodes the packets
// of each direction: each bus frame goes to the capture file as a candump log line,
// "T" for the host's, "R" for what the adapter passed on from the bus. The line
// settings the library makes on the pseudo-terminal go on to the adapter's port.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kova::flash {

class LineTap {
  public:
    virtual ~LineTap() = default;
    // The pseudo-terminal's port, which the library opens instead.
    virtual std::int32_t port() const = 0;
};

// Creates file, opens port and starts the tap; lines carry the name COMn. Throws
// ToolError: exit 1 when the file cannot be written, 4 when the port does not open,
// 2 where the system has no pseudo-terminals.
std::unique_ptr<LineTap> start_line_tap(std::int32_t port, const std::string& file);

}  // namespace kova::flash

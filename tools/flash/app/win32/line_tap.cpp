// The tap serves the library on a pseudo-terminal, which Windows does not have.
#include "app/line_tap.h"

#include "app/tool_error.h"
#include "cli/command_line.h"

namespace kova::flash {

std::unique_ptr<LineTap> start_line_tap(std::int32_t, const std::string&) {
    throw ToolError(kExitUsage,
                    "--capture runs on Linux only: it puts a pseudo-terminal "
                    "between the library and the port");
}

}  // namespace kova::flash

// Gang flashing starts child processes; on Windows that is not built yet.
#include "app/system.h"
#include "app/tool_error.h"
#include "cli/command_line.h"

namespace kova::flash {

std::unique_ptr<ChildProcess> start_child(const std::vector<std::string>&) {
    throw ToolError(kExitUsage,
                    "several ports at once run on Linux only for now; flash one port at a time");
}

}  // namespace kova::flash

// The virtual adapter serves on a pseudo-terminal, which Windows does not have.
#include "app/simulation.h"

#include "app/tool_error.h"
#include "cli/command_line.h"

namespace kova::flash {

std::unique_ptr<Simulation> start_simulation(std::uint32_t, const SimulatedNode&,
                                             const SimulateOptions&) {
    throw ToolError(kExitUsage, "--simulate runs on Linux only; give --port with an adapter here");
}

}  // namespace kova::flash

// The sub-commands; each returns the exit code or throws ToolError.
#pragma once

#include "cli/commands.h"

namespace kova::flash {

int run(const ListCommand& command);
int run(const FlashCommand& command);
int run(const MonitorCommand& command);
int run(const SendCommand& command);
int run(const ConfigCommand& command);

}  // namespace kova::flash

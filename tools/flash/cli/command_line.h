// The command line of kova-flash, turned into one command with checked values.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "update/exit_code.h"

namespace kova::flash {

struct ParseResult {
    std::optional<Command> command;  // the work to do, if any
    int exit_code = kExitOk;         // when there is none: 0 after --help, else kExitUsage
    std::string output;              // help text for standard output
    std::string error;               // the one line for standard error
};

// The device a path leads to, its links followed; the path itself when it leads nowhere.
using LinkResolver = std::function<std::string(const std::string& path)>;

// device_paths: whether --port takes device paths on this system, which resolve follows.
ParseResult parse_command_line(const std::vector<std::string>& args, bool device_paths,
                               const LinkResolver& resolve = {});

}  // namespace kova::flash

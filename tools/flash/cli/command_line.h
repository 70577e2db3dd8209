// The command line of kova-flash, turned into one command with checked values.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace kova::flash {

// Exit codes; docs/kova-flash.md lists them for scripts.
enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1,         // anything not named below
    kExitUsage = 2,          // the command line is wrong
    kExitImage = 3,          // the image file is not valid: nothing was sent
    kExitAdapter = 4,        // the port does not open or the adapter does not answer
    kExitNode = 5,           // the node does not answer, or answers with its failure code
    kExitWrite = 6,          // a block failed after every retry
    kExitVerify = 7,         // the virtual node's flash differs from the image
    kExitNoFit = 8,          // the image does not fit the node's flash: nothing was erased
    kExitInterrupted = 130,  // Ctrl-C (SIGINT)
    kExitTerminated = 143,   // SIGTERM
};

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

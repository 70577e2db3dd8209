// kova-flash: firmware updates of CAN bus nodes, and a bench tool for the bus.
#include <algorithm>
#include <exception>
#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include "app/commands.h"
#include "app/system.h"
#include "app/tool_error.h"
#include "cli/command_line.h"
#include "progress/progress.h"

namespace {

// A flash command that asked for JSON lines gets its end line for a usage error too.
bool wants_json(const std::vector<std::string>& args) {
    if (std::find(args.begin(), args.end(), "flash") == args.end()) return false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--progress=json") return true;
        if (args[i] == "--progress" && i + 1 < args.size() && args[i + 1] == "json") return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kova::flash;
    read_stdin_as_bytes();
    const std::vector<std::string> args(argv + 1, argv + argc);
    const ParseResult parsed = parse_command_line(args, device_paths_supported(), resolve_links);
    if (!parsed.command) {
        std::cout << parsed.output;
        if (!parsed.error.empty() && wants_json(args)) {
            end_report(*make_reporter(ProgressStyle::kJson, std::cout), parsed.exit_code,
                       parsed.error.substr(parsed.error.find(' ') + 1), "usage");
        }
        if (!parsed.error.empty()) std::cerr << parsed.error << std::endl;
        return parsed.exit_code;
    }
    try {
        return std::visit([](const auto& command) { return run(command); }, *parsed.command);
    } catch (const ToolError& e) {
        std::cout << std::flush;
        std::cerr << "kova-flash: " << e.what() << std::endl;
        return e.exit_code();
    } catch (const std::exception& e) {
        std::cout << std::flush;
        std::cerr << "kova-flash: " << e.what() << "; please report this" << std::endl;
        return kExitFailed;
    }
}

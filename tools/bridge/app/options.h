// The command line: kova-bridge socketcand|slcan --port P [options].
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/link.h"

namespace kova::bridge {

struct Options {
    enum class Mode { socketcand, slcan };
    Mode mode = Mode::socketcand;
    LinkSettings link;
    // socketcand
    std::string listen = "127.0.0.1:29536";
    bool listen_given = false;
    std::vector<std::string> allow;
    std::size_t max_clients = 8;
    std::string bus = "can0";
    bool all_extended = false;
    // slcan
    std::string link_path;
    std::string serial;  // a serial port instead of a pseudo-terminal
    // status
    bool json = false;
};

// The exit code when the program is to end here (help, or a bad command line).
std::optional<int> parse_options(int argc, char** argv, Options& options);

}  // namespace kova::bridge

// What the bridge asks of the operating system beyond the network: posix/ and win32/
// each implement it, chosen by CMake.
#pragma once

#include <asio/signal_set.hpp>
#include <string>
#include <string_view>

namespace kova::bridge {

bool stderr_is_terminal();

// The signals that end the bridge cleanly: Ctrl-C and SIGTERM, and where the system has
// it the hang-up of the terminal it runs in.
void add_stop_signals(asio::signal_set& signals);

// From here on the library's diagnostic lines go to standard error, and standard output
// carries only what write_out writes: the first line and the JSON status lines.
void keep_stdout_for_bridge();
void write_out(std::string_view text);

// The SLCAN terminal: runs it until the adapter or a signal ends the bridge, and returns
// the exit code. Where the system has no pseudo-terminals it says so and returns 2.
struct Options;
int run_slcan(const Options& options);

}  // namespace kova::bridge

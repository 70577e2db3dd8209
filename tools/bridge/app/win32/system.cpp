/*
 * Gives the bridge its Windows side: stop signals, SLCAN over a serial port, and a standard output
 * kept apart from the library's lines. keep_stdout_for_bridge must run before the library prints,
 * since it points descriptor 1 at standard error and leaves write_out the copy in bridge_out.
 */
#include <io.h>

#include <csignal>
#include <cstdio>

#include "app/options.h"
#include "app/os.h"
#include "app/slcan_line.h"

namespace kova::bridge {
namespace {

constexpr int kStdout = 1;
constexpr int kStderr = 2;
int bridge_out = kStdout;

}  // namespace

bool stderr_is_terminal() {
    return _isatty(kStderr) != 0;
}

void add_stop_signals(asio::signal_set& signals) {
    signals.add(SIGINT);
    signals.add(SIGTERM);
}

// The library prints through the same C runtime (msvcrt), so moving descriptor 1 moves
// its lines too.
void keep_stdout_for_bridge() {
    // Text still buffered belongs to the old output and must leave before the descriptor moves.
    std::fflush(stdout);
    const int kept = _dup(kStdout);
    if (kept < 0) return;
    bridge_out = kept;
    _dup2(kStderr, kStdout);
}

void write_out(std::string_view text) {
    while (!text.empty()) {
        const int n = _write(bridge_out, text.data(), static_cast<unsigned>(text.size()));
        // A short write goes round again with the rest; an error drops what is left.
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

int run_slcan(const Options& options) {
    if (options.serial.empty()) {
        std::fprintf(stderr,
                     "kova-bridge: slcan needs --serial COMn here: Windows has no "
                     "pseudo-terminals; pair it with a virtual COM pair (docs/bridge.md)\n");
        return 2;
    }
    Bridge bridge(options);
    return serve_slcan(bridge, open_serial_line(bridge.io(), options.serial),
                       "kova-bridge: slcan " + options.serial);
}

}  // namespace kova::bridge

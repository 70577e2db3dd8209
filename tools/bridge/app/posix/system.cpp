#include "app/os.h"

#include <unistd.h>

#include <csignal>

namespace kova::bridge {
namespace {

int bridge_out = STDOUT_FILENO;

}  // namespace

bool stderr_is_terminal() {
    return isatty(STDERR_FILENO) == 1;
}

void add_stop_signals(asio::signal_set& signals) {
    signals.add(SIGINT);
    signals.add(SIGTERM);
    signals.add(SIGHUP);
}

void keep_stdout_for_bridge() {
    // A controller that closes its end of the pipe must not end the bridge with SIGPIPE:
    // the write fails instead, and the bridge goes on serving its clients.
    std::signal(SIGPIPE, SIG_IGN);
    const int kept = dup(STDOUT_FILENO);
    if (kept < 0) return;
    bridge_out = kept;
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

void write_out(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(bridge_out, text.data(), text.size());
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace kova::bridge

// Standard output caught through a pipe, the same on every system: only the
// descriptor calls behind it differ (system.h).
#include <atomic>
#include <cstdio>
#include <memory>

#include "app/system.h"

namespace kova::flash {
namespace {

constexpr int kStdout = 1;

// Standard output's own descriptor while a capture holds it, else -1.
std::atomic<int> g_saved_stdout{-1};

}  // namespace

std::string capture_stdout(const std::function<void()>& call) {
    std::fflush(stdout);
    int ends[2];
    if (!open_pipe(ends)) {
        call();  // uncaught beats not run
        return {};
    }
    const int saved = duplicate(kStdout);
    redirect(ends[1], kStdout);
    close_descriptor(ends[1]);
    g_saved_stdout = saved;
    {
        // Restores standard output however call ends; that also closes the pipe's
        // last write end, so the read below meets its end.
        const auto restore = [saved](void*) {
            std::fflush(stdout);
            g_saved_stdout = -1;
            redirect(saved, kStdout);
            close_descriptor(saved);
        };
        std::unique_ptr<void, decltype(restore)> guard(&ends, restore);
        call();
    }
    std::string text;
    char buffer[512];
    for (int n; (n = read_descriptor(ends[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close_descriptor(ends[0]);
    return text;
}

void restore_stdout() {
    const int saved = g_saved_stdout.exchange(-1);
    if (saved >= 0) redirect(saved, kStdout);
}

}  // namespace kova::flash

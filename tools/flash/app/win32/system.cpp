// Windows: ports are COMn only, and the system says nothing more about them here.
#include "app/system.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <csignal>

#include <atomic>
#include <cstdio>
#include <memory>

namespace kova::flash {
namespace {

// Standard output's own descriptor while a capture holds it, else -1.
std::atomic<int> g_saved_stdout{-1};

}  // namespace

bool stdout_is_terminal() {
    return _isatty(_fileno(stdout)) != 0;
}

void read_stdin_as_bytes() {
    _setmode(_fileno(stdin), _O_BINARY);
}

bool terminal_takes_cursor_moves() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    return GetConsoleMode(out, &mode) &&
           SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void catch_break(void (*handler)(int)) {
    std::signal(SIGBREAK, handler);
}

bool device_paths_supported() {
    return false;
}

std::optional<std::string> port_device(std::int32_t) {
    return std::nullopt;
}

std::string port_details(std::int32_t) {
    return {};
}

std::string resolve_links(const std::string& path) {
    return path;
}

std::string capture_stdout(const std::function<void()>& call) {
    std::fflush(stdout);
    int ends[2];
    if (_pipe(ends, 1 << 16, _O_BINARY) != 0) {
        call();  // uncaught beats not run
        return {};
    }
    const int saved = _dup(1);
    _dup2(ends[1], 1);
    _close(ends[1]);
    g_saved_stdout = saved;
    {
        // Restores standard output however call ends; that also closes the pipe's
        // last write end, so the read below meets its end.
        const auto restore = [saved](void*) {
            std::fflush(stdout);
            g_saved_stdout = -1;
            _dup2(saved, 1);
            _close(saved);
        };
        std::unique_ptr<void, decltype(restore)> guard(&ends, restore);
        call();
    }
    std::string text;
    char buffer[512];
    for (int n; (n = _read(ends[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    _close(ends[0]);
    return text;
}

void restore_stdout() {
    const int saved = g_saved_stdout.exchange(-1);
    if (saved >= 0) _dup2(saved, 1);
}

}  // namespace kova::flash

// Windows: ports are COMn only, and the system says nothing more about them here.
#include "app/system.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <memory>

namespace kova::flash {

bool stdout_is_terminal() {
    return _isatty(_fileno(stdout)) != 0;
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
    {
        // Restores standard output however call ends; that also closes the pipe's
        // last write end, so the read below meets its end.
        const auto restore = [saved](void*) {
            std::fflush(stdout);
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

}  // namespace kova::flash

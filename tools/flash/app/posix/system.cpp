// Linux: device paths by the fixed port rule, USB identities from sysfs.
#include "app/system.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "cli/port_arg.h"

namespace kova::flash {
namespace {

namespace fs = std::filesystem;

// Standard output's own descriptor while a capture holds it, else -1.
std::atomic<int> g_saved_stdout{-1};

std::string first_line(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The USB device directory above a tty's sysfs node: the first with an idVendor.
std::optional<fs::path> usb_device_of(const std::string& tty) {
    std::error_code error;
    fs::path dir = fs::canonical(fs::path("/sys/class/tty") / tty / "device", error);
    for (; !error && dir.has_relative_path(); dir = dir.parent_path()) {
        if (fs::exists(dir / "idVendor", error)) return dir;
    }
    return std::nullopt;
}

}  // namespace

bool stdout_is_terminal() {
    return isatty(STDOUT_FILENO) == 1;
}

bool terminal_takes_cursor_moves() {
    return true;
}

void read_stdin_as_bytes() {}

void catch_break(void (*)(int)) {}

bool device_paths_supported() {
    return true;
}

std::optional<std::string> port_device(std::int32_t port) {
    return device_path_of(port);
}

std::string port_details(std::int32_t port) {
    const auto device = port_device(port);
    if (!device) return {};
    const auto usb = usb_device_of(fs::path(*device).filename().string());
    if (!usb) return {};
    std::string text =
        "USB " + first_line(*usb / "idVendor") + ":" + first_line(*usb / "idProduct");
    for (const char* name : {"manufacturer", "product"}) {
        const std::string value = first_line(*usb / name);
        if (!value.empty()) text += " " + value;
    }
    return text;
}

std::string resolve_links(const std::string& path) {
    std::error_code error;
    const fs::path target = fs::canonical(path, error);
    return error ? path : target.string();
}

std::string capture_stdout(const std::function<void()>& call) {
    std::fflush(stdout);
    int ends[2];
    if (pipe(ends) != 0) {
        call();  // uncaught beats not run
        return {};
    }
    const int saved = dup(STDOUT_FILENO);
    dup2(ends[1], STDOUT_FILENO);
    close(ends[1]);
    g_saved_stdout = saved;
    {
        // Restores standard output however call ends; that also closes the pipe's
        // last write end, so the read below meets its end.
        const auto restore = [saved](void*) {
            std::fflush(stdout);
            g_saved_stdout = -1;
            dup2(saved, STDOUT_FILENO);
            close(saved);
        };
        std::unique_ptr<void, decltype(restore)> guard(&ends, restore);
        call();
    }
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(ends[0]);
    return text;
}

void restore_stdout() {
    const int saved = g_saved_stdout.exchange(-1);
    if (saved >= 0) dup2(saved, STDOUT_FILENO);
}

}  // namespace kova::flash

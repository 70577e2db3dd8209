// Linux: device paths by the fixed port rule, USB identities from sysfs.
#include "app/system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "common/port_arg.h"

namespace kova::flash {
namespace {

namespace fs = std::filesystem;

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

void catch_parent_stop(void (*)(int)) {}

void ignore_broken_pipes() {
    std::signal(SIGPIPE, SIG_IGN);
}

void catch_hangup(void (*handler)(int)) {
    std::signal(SIGHUP, handler);
}

std::string port_open_problem(std::int32_t port) {
    const auto device = port_device(port);
    if (!device) return "COM" + std::to_string(port) + " maps to no device here";
    struct stat info {};
    if (stat(device->c_str(), &info) != 0) return std::strerror(errno);
    if (access(device->c_str(), R_OK | W_OK) != 0) return std::strerror(errno);
    return {};
}

bool device_paths_supported() {
    return true;
}

std::optional<std::string> port_device(std::int32_t port) {
    return common::device_path_of(port);
}

std::optional<UsbIdentity> port_usb(std::int32_t port) {
    const auto device = port_device(port);
    if (!device) return std::nullopt;
    const auto usb = usb_device_of(fs::path(*device).filename().string());
    if (!usb) return std::nullopt;
    UsbIdentity identity{first_line(*usb / "idVendor"),
                         first_line(*usb / "idProduct"),
                         first_line(*usb / "manufacturer"),
                         first_line(*usb / "product"),
                         {}};
    const std::string serial = first_line(*usb / "serial");
    if (!serial.empty()) identity.serial = serial;
    return identity;
}

std::optional<std::string> port_by_path(std::int32_t port) {
    const auto device = port_device(port);
    std::error_code error;
    if (!device) return std::nullopt;
    for (const auto& entry : fs::directory_iterator("/dev/serial/by-path", error)) {
        std::error_code broken;
        if (fs::canonical(entry.path(), broken) == fs::path(*device) && !broken)
            return entry.path().filename().string();
    }
    return std::nullopt;
}

std::string resolve_links(const std::string& path) {
    std::error_code error;
    const fs::path target = fs::canonical(path, error);
    return error ? path : target.string();
}

bool open_pipe(int ends[2]) {
    return pipe(ends) == 0;
}

int duplicate(int fd) {
    return dup(fd);
}

void redirect(int from, int to) {
    dup2(from, to);
}

void close_descriptor(int fd) {
    close(fd);
}

int read_descriptor(int fd, char* buffer, unsigned size) {
    return static_cast<int>(read(fd, buffer, size));
}

bool write_descriptor(int fd, const char* data, unsigned size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<unsigned>(n);
    }
    return true;
}

}  // namespace kova::flash

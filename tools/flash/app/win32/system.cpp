// Windows: ports are COMn only, and the system says nothing more about them here.
#include "app/system.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <csignal>
#include <cstdio>

#include "app/win32/system_reason.h"

namespace kova::flash {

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

void ignore_broken_pipes() {}

void catch_hangup(void (*)(int)) {}

// Opening a port that the library could not open tells why; nothing holds it then.
std::string port_open_problem(std::int32_t port) {
    const std::string name = "\\\\.\\COM" + std::to_string(port);
    const HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return {};
    }
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        return "COM" + std::to_string(port) + " maps to no device here";
    }
    return system_reason(error);
}

bool device_paths_supported() {
    return false;
}

std::optional<std::string> port_device(std::int32_t) {
    return std::nullopt;
}

std::optional<UsbIdentity> port_usb(std::int32_t) {
    return std::nullopt;
}

std::optional<std::string> port_by_path(std::int32_t) {
    return std::nullopt;
}

std::string resolve_links(const std::string& path) {
    return path;
}

bool open_pipe(int ends[2]) {
    return _pipe(ends, 1 << 16, _O_BINARY) == 0;
}

int duplicate(int fd) {
    return _dup(fd);
}

void redirect(int from, int to) {
    _dup2(from, to);
}

void close_descriptor(int fd) {
    _close(fd);
}

int read_descriptor(int fd, char* buffer, unsigned size) {
    return _read(fd, buffer, size);
}

bool write_descriptor(int fd, const char* data, unsigned size) {
    while (size > 0) {
        const int n = _write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<unsigned>(n);
    }
    return true;
}

}  // namespace kova::flash

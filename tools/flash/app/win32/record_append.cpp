#include <windows.h>

#include "app/record_append.h"

namespace kova::flash {
namespace {

std::string system_reason(DWORD error) {
    char text[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                   text, sizeof text, nullptr);
    std::string reason = text;
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == '.' || reason.back() == ' '))
        reason.pop_back();
    return reason.empty() ? "system error " + std::to_string(error) : reason;
}

// Appends at the end as the file is while the lock is held: the lock covers the whole
// file, so no other writer moves the end meanwhile.
std::string write_at_end(HANDLE file, const std::string& line) {
    LARGE_INTEGER end{};
    if (!SetFilePointerEx(file, LARGE_INTEGER{}, &end, FILE_END)) {
        return system_reason(GetLastError());
    }
    DWORD written = 0;
    if (!WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) {
        return system_reason(GetLastError());
    }
    if (written != line.size()) return "only part of the line went out (is the disk full?)";
    if (!FlushFileBuffers(file)) return system_reason(GetLastError());
    return {};
}

}  // namespace

std::string append_locked(const std::string& path, const std::string& line) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return system_reason(GetLastError());
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return "not a regular file: records go into a file of their own";
    }
    OVERLAPPED whole{};
    std::string problem;
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        problem = system_reason(GetLastError());
    } else {
        problem = write_at_end(file, line);
        UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
    }
    CloseHandle(file);
    return problem;
}

}  // namespace kova::flash

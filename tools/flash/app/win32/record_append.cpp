#include <windows.h>

#include "app/record_append.h"
#include "app/win32/system_reason.h"

namespace kova::flash {
namespace {

constexpr const char* kNotRegular = "not a regular file: records go into a file of their own";

// Writers hold the lock for one write and a flush; one that holds it far longer is not
// another flasher, and is not waited for without end.
constexpr DWORD kLockWaitMs = 20000;
constexpr DWORD kLockPollMs = 5;

std::string take_lock(HANDLE file, OVERLAPPED& whole) {
    for (DWORD waited = 0;; waited += kLockPollMs) {
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                       MAXDWORD, &whole))
            return {};
        const DWORD error = GetLastError();
        if (error != ERROR_LOCK_VIOLATION) return system_reason(error);
        if (waited >= kLockWaitMs) {
            return "another program has held the file locked for " +
                   std::to_string(kLockWaitMs / 1000) + " s";
        }
        Sleep(kLockPollMs);
    }
}

// Appends at the end as the file is while the lock is held: the lock covers the whole
// file, so no other writer moves the end meanwhile. The line goes in whole or not at
// all: a short write is cut off again.
std::string write_at_end(HANDLE file, const std::string& line) {
    LARGE_INTEGER end{};
    if (!SetFilePointerEx(file, LARGE_INTEGER{}, &end, FILE_END)) {
        return system_reason(GetLastError());
    }
    DWORD written = 0;
    std::string problem;
    if (!WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) {
        problem = system_reason(GetLastError());
    } else if (written != line.size()) {
        problem = "only part of the line went out (is the disk full?)";
    } else if (!FlushFileBuffers(file)) {
        problem = system_reason(GetLastError());
    }
    if (!problem.empty() && written > 0 &&
        !(SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file))) {
        problem += "; the part written could not be cut off again";
    }
    return problem;
}

}  // namespace

std::string append_locked(const std::string& path, const std::string& line) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return kNotRegular;
    }
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return system_reason(GetLastError());
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return kNotRegular;
    }
    OVERLAPPED whole{};
    std::string problem;
    problem = take_lock(file, whole);
    if (problem.empty()) {
        problem = write_at_end(file, line);
        UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
    }
    CloseHandle(file);
    return problem;
}

}  // namespace kova::flash

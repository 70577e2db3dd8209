// The child's end of a gang's stop channel (stop_channel.h), watched on a thread of
// its own, since a read of it blocks until the parent says something or is gone.
#include <windows.h>

#include <csignal>
#include <cstdint>
#include <cwchar>
#include <thread>

#include "app/system.h"
#include "app/win32/stop_channel.h"

namespace kova::flash {
namespace {

void watch(HANDLE pipe, void (*handler)(int)) {
    for (;;) {
        char stop = 0;
        DWORD n = 0;
        if (!ReadFile(pipe, &stop, 1, &n, nullptr) || n == 0) {
            handler(SIGTERM);  // the parent is gone, and the board must not run on unwatched
            return;
        }
        handler(stop == kStopTerminate ? SIGTERM : SIGINT);
    }
}

}  // namespace

void catch_parent_stop(void (*handler)(int)) {
    wchar_t value[32];
    const DWORD n = GetEnvironmentVariableW(kStopChannelVariable, value, 32);
    if (n == 0 || n >= 32) return;
    SetEnvironmentVariableW(kStopChannelVariable, nullptr);  // the channel is this process's
    const auto pipe =
        reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(value, nullptr, 10)));
    std::thread(watch, pipe, handler).detach();
}

}  // namespace kova::flash

// Auto-reset, unnamed Win32 event objects.
#include <windows.h>

#include "platform/platform.h"

namespace kova::platform {

Handle event_create() {
    HANDLE h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return h ? h : kInvalidHandle;
}

void event_set(Handle event) {
    SetEvent(event);
}

void event_reset(Handle event) {
    ResetEvent(event);
}

bool event_wait(Handle event, std::uint32_t timeout_ms) {
    return WaitForSingleObject(event, timeout_ms) == WAIT_OBJECT_0;
}

void event_close(Handle event) {
    CloseHandle(event);
}

}  // namespace kova::platform

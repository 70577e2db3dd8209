// Sleep and the monotonic clock on the performance counter.
#include <windows.h>

#include "platform/platform.h"

namespace kova::platform {

void sleep_ms(std::uint32_t ms) {
    Sleep(ms);
}

std::uint64_t monotonic_ns() {
    static const std::uint64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<std::uint64_t>(f.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const auto ticks = static_cast<std::uint64_t>(now.QuadPart);
    // Split so that ticks * 1e9 cannot overflow after a long uptime.
    return ticks / frequency * 1000000000ull + ticks % frequency * 1000000000ull / frequency;
}

}  // namespace kova::platform

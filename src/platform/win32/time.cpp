// Sleep and the monotonic clock on the performance counter.
#include <windows.h>

#include "platform/platform.h"

namespace kova::platform {

void sleep_ms(std::uint32_t ms) {
    Sleep(ms);
}

std::uint64_t monotonic_ns() {
    // Asked each time: a cached value would need a guarded static (see serial.cpp).
    LARGE_INTEGER f;
    LARGE_INTEGER now;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&now);
    const auto frequency = static_cast<std::uint64_t>(f.QuadPart);
    const auto ticks = static_cast<std::uint64_t>(now.QuadPart);
    // Split so that ticks * 1e9 cannot overflow after a long uptime.
    return ticks / frequency * 1000000000ull + ticks % frequency * 1000000000ull / frequency;
}

}  // namespace kova::platform

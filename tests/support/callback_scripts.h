// Host callbacks that make library calls from inside the reader thread, shared by the
// Linux (pseudo-terminal) and Windows (COM pair) runs of the same cases.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "kova.h"

namespace kova::test {

// One port call: an open at a rate, or a close.
struct PortStep {
    bool open;
    std::uint32_t rate;
};
constexpr PortStep kClose{false, 0};
constexpr PortStep open_at(std::uint32_t rate) {
    return {true, rate};
}

// Sequences of port calls that a callback makes in one go; each must complete, and
// the last one must be what holds afterwards.
inline const std::vector<std::vector<PortStep>>& port_step_cases() {
    static const std::vector<std::vector<PortStep>> cases = {
        {open_at(57600), kClose},
        {kClose, open_at(57600), kClose},
        {open_at(57600), open_at(38400)},
        {kClose, open_at(57600)},
        {kClose, kClose, open_at(57600), open_at(57600)},
        {open_at(57600), kClose, open_at(38400), kClose, open_at(19200)},
    };
    return cases;
}

// What the scripted callback is to do on its next frame, and what it saw.
struct PortScript {
    std::int32_t port = 0;
    std::vector<PortStep> steps;
    std::atomic<bool> armed{false};
    std::atomic<bool> done{false};
    std::atomic<int> frames{0};

    static void KOVA_CALL callback(void* user, const void*, uint32_t) {
        auto* self = static_cast<PortScript*>(user);
        ++self->frames;
        if (!self->armed.exchange(false)) return;
        for (const PortStep& step : self->steps) {
            if (step.open) {
                KOVA_OpenDevice(self->port, step.rate);
            } else {
                KOVA_CloseDevice();
            }
        }
        self->done = true;
    }
};

// A callback that stays in for a while and counts its entries and returns.
struct SlowCallback {
    std::atomic<bool> inside{false};
    std::atomic<int> entered{0};
    std::atomic<int> left{0};
    std::chrono::milliseconds stay{0};

    static void KOVA_CALL callback(void* user, const void*, uint32_t) {
        auto* self = static_cast<SlowCallback*>(user);
        ++self->entered;
        self->inside = true;
        std::this_thread::sleep_for(self->stay);
        self->inside = false;
        ++self->left;
    }
};

inline void KOVA_CALL quiet_callback(void*, const void*, uint32_t) {}

// Reopens the port at alternating rates on every frame.
struct Reopener {
    std::int32_t port = 0;
    std::atomic<int> calls{0};

    static void KOVA_CALL callback(void* user, const void*, uint32_t) {
        auto* self = static_cast<Reopener*>(user);
        const int n = ++self->calls;
        KOVA_OpenDevice(self->port, n % 2 ? 57600 : 115200);
    }
    // Replaces itself twice from inside, which must not wait for its own return.
    static void KOVA_CALL replace_itself(void* user, const void*, uint32_t) {
        SetRxPackageCallBack(&quiet_callback, nullptr);
        SetRxPackageCallBack(&Reopener::replace_itself, user);
        ++static_cast<Reopener*>(user)->calls;
    }
};

}  // namespace kova::test

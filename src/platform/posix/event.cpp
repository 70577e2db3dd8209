// Auto-reset events over a mutex and a condition variable; timed waits run on the
// steady (monotonic) clock, so a change of the wall clock does not stretch them.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <utility>

#include "platform/platform.h"

namespace kova::platform {
namespace {

struct Event {
    std::mutex mutex;
    std::condition_variable cond;
    bool signalled = false;
};

Event& as_event(Handle h) {
    return *static_cast<Event*>(h);
}

}  // namespace

Handle event_create() {
    Event* e = new (std::nothrow) Event;
    return e ? e : kInvalidHandle;
}

void event_set(Handle h) {
    Event& e = as_event(h);
    const std::lock_guard lock(e.mutex);
    e.signalled = true;
    e.cond.notify_one();
}

void event_reset(Handle h) {
    Event& e = as_event(h);
    const std::lock_guard lock(e.mutex);
    e.signalled = false;
}

bool event_wait(Handle h, std::uint32_t timeout_ms) {
    Event& e = as_event(h);
    std::unique_lock lock(e.mutex);
    const auto signalled = [&] { return e.signalled; };
    if (timeout_ms == kInfinite) {
        e.cond.wait(lock, signalled);
    } else {
        e.cond.wait_for(lock, std::chrono::milliseconds(timeout_ms), signalled);
    }
    return std::exchange(e.signalled, false);
}

void event_close(Handle h) {
    delete &as_event(h);
}

}  // namespace kova::platform

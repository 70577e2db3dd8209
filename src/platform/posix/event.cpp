// Auto-reset events over a mutex and a condition variable on the monotonic clock.
#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <new>

#include "platform/platform.h"

namespace kova::platform {
namespace {

struct Event {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    bool signalled;
};

Event* as_event(Handle h) {
    return static_cast<Event*>(h);
}

timespec deadline_after(std::uint32_t ms) {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

}  // namespace

Handle event_create() {
    auto* e = new (std::nothrow) Event;
    if (!e) return kInvalidHandle;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_mutex_init(&e->mutex, nullptr);
    pthread_cond_init(&e->cond, &attr);
    pthread_condattr_destroy(&attr);
    e->signalled = false;
    return e;
}

void event_set(Handle h) {
    Event* e = as_event(h);
    pthread_mutex_lock(&e->mutex);
    e->signalled = true;
    pthread_cond_signal(&e->cond);
    pthread_mutex_unlock(&e->mutex);
}

void event_reset(Handle h) {
    Event* e = as_event(h);
    pthread_mutex_lock(&e->mutex);
    e->signalled = false;
    pthread_mutex_unlock(&e->mutex);
}

bool event_wait(Handle h, std::uint32_t timeout_ms) {
    Event* e = as_event(h);
    const timespec deadline = deadline_after(timeout_ms == kInfinite ? 0 : timeout_ms);
    pthread_mutex_lock(&e->mutex);
    int rc = 0;
    while (!e->signalled && rc != ETIMEDOUT) {
        rc = timeout_ms == kInfinite ? pthread_cond_wait(&e->cond, &e->mutex)
                                     : pthread_cond_timedwait(&e->cond, &e->mutex, &deadline);
    }
    const bool got = e->signalled;
    e->signalled = false;
    pthread_mutex_unlock(&e->mutex);
    return got;
}

void event_close(Handle h) {
    Event* e = as_event(h);
    pthread_cond_destroy(&e->cond);
    pthread_mutex_destroy(&e->mutex);
    delete e;
}

}  // namespace kova::platform

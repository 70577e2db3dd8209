#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include "platform/platform.h"

namespace kova::platform {
namespace {

struct Thread {
    pthread_t id;
    ThreadProc proc;
    void* arg;
    bool joined;
    pid_t process;  // a forked child has a copy of this record but not the thread
};

bool in_starter(const Thread& t) {
    return ::getpid() == t.process;
}

void* thread_main(void* p) {
    auto* t = static_cast<Thread*>(p);
    t->proc(t->arg);
    return nullptr;
}

}  // namespace

Handle thread_start(ThreadProc proc, void* arg) {
    auto* t = new (std::nothrow) Thread{{}, proc, arg, false, ::getpid()};
    if (!t) return kInvalidHandle;
    if (pthread_create(&t->id, nullptr, &thread_main, t) != 0) {
        delete t;
        return kInvalidHandle;
    }
    return t;
}

// exit() runs static destructors while every thread still runs, so the join is safe
// then too.
void thread_wait(Handle h) {
    auto* t = static_cast<Thread*>(h);
    if (t->joined || !in_starter(*t)) return;
    pthread_join(t->id, nullptr);
    t->joined = true;
}

bool thread_is_current(Handle h) {
    return pthread_equal(static_cast<Thread*>(h)->id, pthread_self());
}

std::uint64_t current_thread_id() {
    // glibc's pthread_t is the address of the thread's descriptor.
    return static_cast<std::uint64_t>(pthread_self());
}

void thread_close(Handle h) {
    auto* t = static_cast<Thread*>(h);
    if (!t->joined && in_starter(*t)) pthread_detach(t->id);
    delete t;
}

void sleep_ms(std::uint32_t ms) {
    timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

std::uint64_t monotonic_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000ull +
           static_cast<std::uint64_t>(t.tv_nsec);
}

}  // namespace kova::platform

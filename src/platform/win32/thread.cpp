// The reader thread as a callback of the process's thread pool. The pool sets the
// end event only after the callback has returned into the system, so a waiter that
// then unloads the DLL leaves no thread running its code; and waiting needs no
// thread exit, which the loader lock held by FreeLibrary would block.
#include <windows.h>

#include <atomic>
#include <new>

#include "platform/platform.h"
#include "platform/win32/process_state.h"

namespace kova::platform {
namespace {

struct PoolThread {
    ThreadProc proc;
    void* arg;
    HANDLE ended;                     // set by the pool once the callback has returned
    std::atomic<DWORD> thread_id{0};  // 0 while not running
};

std::atomic<bool> g_process_terminating{false};

void CALLBACK run_pooled(PTP_CALLBACK_INSTANCE instance, void* context) {
    auto* t = static_cast<PoolThread*>(context);
    CallbackMayRunLong(instance);
    SetEventWhenCallbackReturns(instance, t->ended);
    t->thread_id = GetCurrentThreadId();
    t->proc(t->arg);
    // The pool reuses its threads: an ended reader is current to no one.
    t->thread_id = 0;
}

}  // namespace

Handle thread_start(ThreadProc proc, void* arg) {
    auto* t = new (std::nothrow) PoolThread{proc, arg, nullptr};
    if (!t) return kInvalidHandle;
    t->ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (t->ended && TrySubmitThreadpoolCallback(&run_pooled, t, nullptr)) return t;
    if (t->ended) CloseHandle(t->ended);
    delete t;
    return kInvalidHandle;
}

void thread_wait(Handle thread) {
    // At ExitProcess the pool's threads are already gone and the event never comes.
    if (g_process_terminating) return;
    WaitForSingleObject(static_cast<PoolThread*>(thread)->ended, INFINITE);
}

bool thread_is_current(Handle thread) {
    return static_cast<PoolThread*>(thread)->thread_id == GetCurrentThreadId();
}

std::uint64_t current_thread_id() {
    return GetCurrentThreadId();
}

void thread_close(Handle thread) {
    auto* t = static_cast<PoolThread*>(thread);
    CloseHandle(t->ended);
    delete t;
}

namespace win32 {

void set_process_terminating(bool terminating) {
    g_process_terminating = terminating;
}

}  // namespace win32
}  // namespace kova::platform

#include "app/interrupt.h"

#include <atomic>
#include <csignal>

#include "app/system.h"
#include "update/exit_code.h"

namespace kova::flash {
namespace {

// Lock-free atomics: a handler may run on any thread of the process (the library's
// reader thread too), and a volatile flag is safe only on the thread it interrupted.
std::atomic<int> g_count{0};
std::atomic<bool> g_terminated{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// A hang-up is a stop as SIGTERM is: no one is left at the terminal to answer.
void on_hangup(int number) {
    g_terminated = true;
    g_count.fetch_add(1);
    catch_hangup(on_hangup);
    static_cast<void>(number);
}

void on_interrupt(int number) {
    if (number == SIGTERM) g_terminated = true;
    g_count.fetch_add(1);
    std::signal(number, on_interrupt);  // some systems reset the handler on delivery
}

void on_break(int number) {
    g_count.fetch_add(1);
    catch_break(on_break);
    static_cast<void>(number);
}

}  // namespace

void catch_interrupt() {
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
    catch_break(on_break);
    catch_hangup(on_hangup);
    ignore_broken_pipes();
    catch_parent_stop(on_interrupt);
}

bool interrupted() {
    return g_count != 0;
}

unsigned interrupt_count() {
    return static_cast<unsigned>(g_count);
}

int interrupt_exit_code() {
    return g_terminated ? kExitTerminated : kExitInterrupted;
}

}  // namespace kova::flash

#include "app/interrupt.h"

#include <csignal>

#include "app/system.h"
#include "update/exit_code.h"

namespace kova::flash {
namespace {

volatile std::sig_atomic_t g_count = 0;
volatile std::sig_atomic_t g_terminated = 0;

// A hang-up is a stop as SIGTERM is: no one is left at the terminal to answer.
void on_hangup(int number) {
    g_terminated = 1;
    g_count = g_count + 1;
    catch_hangup(on_hangup);
    static_cast<void>(number);
}

void on_interrupt(int number) {
    if (number == SIGTERM) g_terminated = 1;
    g_count = g_count + 1;
    std::signal(number, on_interrupt);  // some systems reset the handler on delivery
}

void on_break(int number) {
    g_count = g_count + 1;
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

// Ctrl-C and SIGTERM as a request to stop: between two library calls the command
// stops at the next safe point and closes the port properly; during a call that
// does not end soon, the call is abandoned (see adapter.h).
#pragma once

namespace kova::flash {

void catch_interrupt();
bool interrupted();
// How many signals came so far.
unsigned interrupt_count();
// 130 after Ctrl-C, 143 after SIGTERM: the shell's codes for the two.
int interrupt_exit_code();

}  // namespace kova::flash

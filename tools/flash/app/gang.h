// Gang flashing: one board on each of several ports, flashed at once. The library
// keeps one link per process, so each port gets a child process of this program,
// which reports in JSON lines; this one shows them stacked, sums them up in a table
// and exits with the worst code. Ctrl-C and SIGTERM are passed on to every child; one
// that has not stopped after its grace is ended, so that the parent never waits for good.
#pragma once

#include "cli/commands.h"
#include "progress/progress.h"

namespace kova::flash {

// style is resolved: bar, plain or json.
int run_gang(const FlashCommand& command, ProgressStyle style);

}  // namespace kova::flash

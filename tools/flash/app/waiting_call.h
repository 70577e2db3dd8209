// A blocking call run on a thread of its own, so that Ctrl-C is seen while it runs:
// a library call may wait many seconds for a reply and cannot be cut short.
#pragma once

#include <functional>

namespace kova::flash {

// Asked at each new signal during the call with the number so far: whether to stop
// waiting for it.
using LeaveWhen = std::function<bool(unsigned signals)>;

// Runs job and waits for it to end, unless leave says to stop waiting; then abandon
// runs, which must end the process, since job still runs and holds the caller's data.
// An exception from job is rethrown here.
void run_waiting(const std::function<void()>& job, const LeaveWhen& leave,
                 const std::function<void()>& abandon);

}  // namespace kova::flash

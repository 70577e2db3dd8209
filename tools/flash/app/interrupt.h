// Ctrl-C as a request to stop at the next safe point, not at once: the port is
// closed properly and the node is never left in the middle of a block.
#pragma once

namespace kova::flash {

void catch_interrupt();
bool interrupted();

}  // namespace kova::flash

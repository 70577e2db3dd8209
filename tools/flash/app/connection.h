// The adapter a command talks to: a real one on --port, or with --simulate a
// virtual one started first and stopped last.
#pragma once

#include <memory>

#include "app/adapter.h"
#include "app/simulation.h"

namespace kova::flash {

struct Connection {
    std::unique_ptr<Simulation> simulation;  // declared first: outlives the adapter
    std::unique_ptr<Adapter> adapter;
    std::int32_t port = 0;  // the one opened: --port's, found by identity, or the virtual one
};

// Opens the link, finding a port given by identity in the library's listing; with simulate, node
// and sim set up the virtual node.
Connection connect(const LinkOptions& link, LineSink library_lines, const SimulatedNode& node = {},
                   const SimulateOptions& sim = {});

}  // namespace kova::flash

// The adapter a command talks to: a real one on --port, or with --simulate a
// virtual one started first and stopped last.
#pragma once

#include <memory>

#include "app/adapter.h"
#include "app/line_tap.h"
#include "app/simulation.h"

namespace kova::flash {

struct Connection {
    std::unique_ptr<Simulation> simulation;  // declared first: outlives the adapter
    std::unique_ptr<LineTap> tap;            // between the adapter's port and the library
    std::unique_ptr<Adapter> adapter;
};

// Opens the link; with simulate, node and sim set up the virtual node.
Connection connect(const LinkOptions& link, LineSink library_lines, const SimulatedNode& node = {},
                   const SimulateOptions& sim = {});

}  // namespace kova::flash

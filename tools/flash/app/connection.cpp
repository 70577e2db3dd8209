#include "app/connection.h"

namespace kova::flash {

Connection connect(const LinkOptions& link, LineSink library_lines, const SimulatedNode& node,
                   const SimulateOptions& sim) {
    Connection c;
    std::int32_t port = link.port;
    if (link.simulate) {
        c.simulation = start_simulation(link.baud, node, sim);
        port = c.simulation->port();
    }
    c.adapter = std::make_unique<Adapter>(link, port, std::move(library_lines));
    return c;
}

}  // namespace kova::flash

#include "app/connection.h"

#include "app/port_lookup.h"

namespace kova::flash {

Connection connect(const LinkOptions& link, LineSink library_lines, const SimulatedNode& node,
                   const SimulateOptions& sim) {
    Connection c;
    std::int32_t port = link.by_identity ? port_by_identity(link.port_name) : link.port;
    if (link.simulate) {
        c.simulation = start_simulation(link.baud, node, sim);
        port = c.simulation->port();
    }
    c.adapter = std::make_unique<Adapter>(link, port, std::move(library_lines));
    c.port = port;
    return c;
}

}  // namespace kova::flash

/*
 * Opens a serial device and sets each line parameter itself, so that no setting left on it by
 * another program counts; a failed open or option throws.
 */
#include "app/slcan_line.h"

namespace kova::bridge {

asio::serial_port open_serial_line(asio::io_context& io, const std::string& device) {
    asio::serial_port port(io, device);
    using base = asio::serial_port_base;
    port.set_option(base::baud_rate(115200));
    port.set_option(base::character_size(8));
    port.set_option(base::parity(base::parity::none));
    port.set_option(base::stop_bits(base::stop_bits::one));
    port.set_option(base::flow_control(base::flow_control::none));
    return port;
}

}  // namespace kova::bridge

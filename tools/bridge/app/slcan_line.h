// What both systems share of the SLCAN bridge: serving it on a stream, and opening a
// serial port for it.
#pragma once

#include <asio/serial_port.hpp>
#include <memory>
#include <string>

#include "app/bridge.h"
#include "net/slcan_session.h"

namespace kova::bridge {

// Opens device (COMn, /dev/tty...) at 115200 8N1 without flow control; the line speed of
// a virtual pair means nothing, and a real line wants the common one. Throws
// std::system_error when it does not open.
asio::serial_port open_serial_line(asio::io_context& io, const std::string& device);

// Serves SLCAN on stream until the bridge ends; returns the exit code.
template <class Stream>
int serve_slcan(Bridge& bridge, Stream stream, const std::string& first_line) {
    auto session =
        std::make_shared<SlcanSession<Stream>>(std::move(stream), bridge.hub(), bridge.link());
    bridge.hub().join(session);
    session->start();
    return bridge.run(
        first_line, [] {}, [] { return std::uint64_t{0}; });
}

}  // namespace kova::bridge

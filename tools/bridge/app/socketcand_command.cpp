/*
 * Turns the options into a running socketcand server. The listen address and the allow list are
 * parsed first, so a bad listen address throws before the bridge exists; then the server is set up
 * on the bridge's hub and link, and bridge.run serves and gives the exit code.
 */
#include "app/socketcand_command.h"

#include <cstdio>
#include <stdexcept>

#include "app/bridge.h"
#include "net/socketcand_server.h"

namespace kova::bridge {
namespace {

// Splits at the last colon, since an IPv6 host holds colons itself: "[::1]:29536" gives host ::1
// and port 29536. The host must be a numeric address, as make_address looks no names up.
asio::ip::tcp::endpoint endpoint_of(const std::string& text) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) throw std::invalid_argument("--listen wants ADDR:PORT");
    std::error_code error;
    std::string host = text.substr(0, colon);
    if (host.size() > 1 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const asio::ip::address address = asio::ip::make_address(host, error);
    const std::string port = text.substr(colon + 1);
    // The length is tested before std::stoul runs, so it sees five digits at most and cannot
    // overflow.
    if (error || port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stoul(port) > 65535) {
        throw std::invalid_argument("--listen wants ADDR:PORT, not " + text);
    }
    return {address, static_cast<unsigned short>(std::stoul(port))};
}

ServerSettings server_settings(const Options& options) {
    ServerSettings s;
    s.listen = endpoint_of(options.listen);
    // Each text must already be one that parse_network accepts: the result is used without a test.
    for (const std::string& text : options.allow) s.allow.push_back(*parse_network(text));
    s.max_clients = options.max_clients;
    s.session.bus = options.bus;
    s.session.all_extended = options.all_extended;
    return s;
}

}  // namespace

int run_socketcand(const Options& options) {
    const ServerSettings settings = server_settings(options);
    if (!settings.listen.address().is_loopback()) {
        std::fprintf(stderr,
                     "kova-bridge: warning: listening on %s: socketcand has no "
                     "authentication, anyone who reaches this port drives the bus%s\n",
                     options.listen.c_str(), settings.allow.empty() ? " (no --allow given)" : "");
    }
    Bridge bridge(options);
    SocketcandServer server(bridge.io(), bridge.hub(), bridge.link(), settings);
    const auto at = server.endpoint();
    const std::string first = "kova-bridge: socketcand " + at.address().to_string() + ":" +
                              std::to_string(at.port()) + " " + options.bus;
    // Both callbacks hold the server by reference, which is valid because run returns before
    // server is destroyed.
    return bridge.run(
        first, [&server] { server.stop(); }, [&server] { return server.refused(); });
}

}  // namespace kova::bridge

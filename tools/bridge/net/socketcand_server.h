// Takes socketcand connections: those from outside the allowed networks, and those past
// the client limit, get an error and are closed before anything else happens.
#pragma once

#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <vector>

#include "link/link.h"
#include "net/allow_list.h"
#include "net/hub.h"
#include "net/socketcand_session.h"

namespace kova::bridge {

struct ServerSettings {
    asio::ip::tcp::endpoint listen;
    std::vector<Network> allow;
    std::size_t max_clients = 8;
    SessionSettings session;
};

class SocketcandServer {
  public:
    // Throws std::system_error when the address cannot be listened on.
    SocketcandServer(asio::io_context& io, Hub& hub, Link& link, const ServerSettings& settings);

    asio::ip::tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }
    void stop();
    std::uint64_t refused() const { return refused_; }

  private:
    void accept();
    void refuse(asio::ip::tcp::socket socket, std::string_view why);
    bool in_allowed_network(const asio::ip::tcp::socket& socket) const;

    asio::ip::tcp::acceptor acceptor_;
    Hub& hub_;
    Link& link_;
    const ServerSettings& settings_;
    std::uint64_t refused_ = 0;
};

}  // namespace kova::bridge

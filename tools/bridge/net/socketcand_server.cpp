#include "net/socketcand_server.h"

#include <asio/write.hpp>
#include <memory>

#include "text/socketcand_text.h"

namespace kova::bridge {

SocketcandServer::SocketcandServer(asio::io_context& io, Hub& hub, Link& link,
                                   const ServerSettings& settings)
    : acceptor_(io, settings.listen), hub_(hub), link_(link), settings_(settings) {
    accept();
}

void SocketcandServer::stop() {
    std::error_code ignored;
    acceptor_.close(ignored);
}

void SocketcandServer::accept() {
    acceptor_.async_accept([this](std::error_code error, asio::ip::tcp::socket socket) {
        if (error == asio::error::operation_aborted || !acceptor_.is_open()) return;
        if (!error) {
            if (!in_allowed_network(socket)) {
                refuse(std::move(socket), "address not allowed");
            } else if (hub_.clients() >= settings_.max_clients) {
                refuse(std::move(socket), "too many clients");
            } else {
                auto session = std::make_shared<SocketcandSession>(std::move(socket), hub_, link_,
                                                                   settings_.session);
                hub_.join(session);
                session->start();
            }
        }
        accept();
    });
}

bool SocketcandServer::in_allowed_network(const asio::ip::tcp::socket& socket) const {
    std::error_code error;
    const auto peer = socket.remote_endpoint(error);
    if (error) return false;
    asio::ip::address address = peer.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    if (!address.is_v4()) return settings_.allow.empty();
    return allowed(settings_.allow, address.to_v4().to_uint());
}

void SocketcandServer::refuse(asio::ip::tcp::socket socket, std::string_view why) {
    ++refused_;
    auto held = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
    auto text = std::make_shared<std::string>(socketcand::error_text(why));
    asio::async_write(*held, asio::buffer(*text), [held, text](std::error_code, std::size_t) {
        std::error_code ignored;
        held->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        held->close(ignored);
    });
}

}  // namespace kova::bridge

// One socketcand client: greeted, then open, then raw mode, in which it gets every bus
// frame and may send. What it sends wrongly is answered with an error and the
// connection stays; a message past the bound closes this connection only.
#pragma once

#include <array>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <memory>
#include <string>

#include "link/link.h"
#include "net/hub.h"
#include "text/outbox.h"
#include "text/splitter.h"

namespace kova::bridge {

struct SessionSettings {
    std::string bus = "can0";
    bool all_extended = false;  // every identifier a client sends is a 29-bit one
};

class SocketcandSession : public Client, public std::enable_shared_from_this<SocketcandSession> {
  public:
    SocketcandSession(asio::ip::tcp::socket socket, Hub& hub, Link& link,
                      const SessionSettings& settings);

    void start();
    void deliver(const CANMessage& frame, std::uint64_t micros) override;
    void end(std::string_view why) override;
    std::uint64_t dropped() const override { return outbox_.dropped(); }

    static constexpr std::size_t kMessageLimit = 4096;
    static constexpr std::size_t kFrameQueue = 4096;
    static constexpr std::size_t kAnswerBytes = 64 * 1024;

  private:
    enum class State { greeted, opened, raw };

    void read();
    void on_message(std::string_view text);
    void answer(std::string text);
    void flush();
    void close();

    asio::ip::tcp::socket socket_;
    asio::steady_timer hold_;
    Hub& hub_;
    Link& link_;
    const SessionSettings& settings_;
    Splitter splitter_{'>', kMessageLimit};
    Outbox outbox_{kFrameQueue, kAnswerBytes};
    State state_ = State::greeted;
    bool holding_ = false;
    bool writing_ = false;
    bool ending_ = false;
    bool closed_ = false;
    std::array<char, 4096> input_{};
    std::string output_;
};

}  // namespace kova::bridge

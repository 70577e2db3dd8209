// Hands every bus frame to every client. Frames come from the library's reader thread
// and are posted to the network thread, which alone touches the clients, so that no
// client is reached from two threads and none can hold up the reader.
#pragma once

#include <asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "kova.h"

namespace kova::bridge {

class Client {
  public:
    virtual ~Client() = default;
    virtual void deliver(const CANMessage& frame, std::uint64_t micros_since_epoch) = 0;
    // Says why with the protocol's error where it has one, then closes.
    virtual void end(std::string_view why) = 0;
    virtual std::uint64_t dropped() const = 0;
};

class Hub {
  public:
    explicit Hub(asio::io_context& io) : io_(io) {}

    // Network thread only.
    void join(std::shared_ptr<Client> client);
    void leave(const Client* client);
    void end_all(std::string_view why);
    std::size_t clients() const { return clients_.size(); }
    std::uint64_t dropped() const;

    // Any thread.
    void from_bus(const CANMessage& frame);

  private:
    asio::io_context& io_;
    std::vector<std::shared_ptr<Client>> clients_;
    std::uint64_t dropped_by_departed_ = 0;
};

std::uint64_t micros_now();

}  // namespace kova::bridge

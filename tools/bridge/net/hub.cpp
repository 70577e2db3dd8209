#include "net/hub.h"

#include <algorithm>
#include <asio/post.hpp>
#include <chrono>

namespace kova::bridge {

std::uint64_t micros_now() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

void Hub::join(std::shared_ptr<Client> client) {
    clients_.push_back(std::move(client));
}

void Hub::leave(const Client* client) {
    const auto it = std::find_if(clients_.begin(), clients_.end(),
                                 [client](const auto& c) { return c.get() == client; });
    if (it == clients_.end()) return;
    dropped_by_departed_ += (*it)->dropped();
    clients_.erase(it);
}

void Hub::end_all(std::string_view why) {
    // end() may leave at once: walk a copy.
    const auto all = clients_;
    for (const auto& client : all) client->end(why);
}

std::uint64_t Hub::dropped() const {
    std::uint64_t sum = dropped_by_departed_;
    for (const auto& client : clients_) sum += client->dropped();
    return sum;
}

void Hub::from_bus(const CANMessage& frame) {
    const std::uint64_t micros = micros_now();
    asio::post(io_, [this, frame, micros] {
        // A client that fails while it is given the frame leaves at once: walk a copy.
        const auto all = clients_;
        for (const auto& client : all) client->deliver(frame, micros);
    });
}

}  // namespace kova::bridge

// What waits to go out to one client: answers, which are never dropped, and frames,
// which are dropped beyond a bound, so that a client that stops reading costs a bounded
// amount of memory and never holds up the bus or the other clients.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace kova::bridge {

class Outbox {
  public:
    explicit Outbox(std::size_t frame_limit) : frame_limit_(frame_limit) {}

    // false when the frame was dropped.
    bool push_frame(std::string text);
    void push_answer(std::string text);

    // Everything queued, as one write; empty when nothing waits.
    std::string take();

    std::uint64_t dropped() const { return dropped_; }
    // Drops since the last call, for a notice to the client once it reads again.
    std::uint64_t take_unreported_drops();

  private:
    std::size_t frame_limit_;
    std::size_t frames_ = 0;
    std::deque<std::string> queue_;
    std::uint64_t dropped_ = 0;
    std::uint64_t reported_ = 0;
};

}  // namespace kova::bridge

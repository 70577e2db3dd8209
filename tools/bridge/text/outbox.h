// What waits to go out to one client: frames, dropped beyond a bound, and answers, refused
// beyond a bound of their own, so that a client that stops reading costs a bounded amount
// of memory and never holds up the bus or the other clients.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace kova::bridge {

class Outbox {
  public:
    Outbox(std::size_t frame_limit, std::size_t answer_bytes)
        : frame_limit_(frame_limit), answer_limit_(answer_bytes) {}

    // false when the frame was dropped.
    bool push_frame(std::string text);
    // false when the answers not yet taken would exceed their bound: the client sends
    // without reading what it is told. The answer is not queued.
    bool push_answer(std::string text);

    // Everything queued, as one write; empty when nothing waits.
    std::string take();

    std::uint64_t dropped() const { return dropped_; }
    // Drops since the last call, for a notice to the client once it reads again.
    std::uint64_t take_unreported_drops();

  private:
    std::size_t frame_limit_;
    std::size_t answer_limit_;
    std::size_t frames_ = 0;
    std::size_t answer_bytes_ = 0;
    std::deque<std::string> queue_;
    std::uint64_t dropped_ = 0;
    std::uint64_t reported_ = 0;
};

}  // namespace kova::bridge

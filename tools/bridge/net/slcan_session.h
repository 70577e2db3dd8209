// The SLCAN client on the far side of a pseudo-terminal: its commands come in on the
// terminal's master side, and bus frames go out there once it has opened the channel.
// A line past the bound is refused and forgotten; the terminal stays.
#pragma once

#include <array>
#include <asio/posix/stream_descriptor.hpp>
#include <memory>
#include <string>

#include "link/link.h"
#include "net/hub.h"
#include "text/outbox.h"
#include "text/splitter.h"

namespace kova::bridge {

class SlcanSession : public Client, public std::enable_shared_from_this<SlcanSession> {
  public:
    // Takes over master, the terminal's master side.
    SlcanSession(asio::io_context& io, int master, Hub& hub, Link& link);

    void start() { read(); }
    void deliver(const CANMessage& frame, std::uint64_t micros) override;
    void end(std::string_view why) override;
    std::uint64_t dropped() const override { return outbox_.dropped() + answers_dropped_; }

    static constexpr std::size_t kLineLimit = 4096;
    static constexpr std::size_t kFrameQueue = 4096;
    static constexpr std::size_t kAnswerBytes = 64 * 1024;

  private:
    enum class State { closed, open, listening };

    void read();
    void on_line(std::string_view line);
    std::string answer_to(std::string_view line);
    void answer(std::string_view text);
    void flush();

    asio::posix::stream_descriptor master_;
    Hub& hub_;
    Link& link_;
    Splitter splitter_{'\r', kLineLimit};
    Outbox outbox_{kFrameQueue, kAnswerBytes};
    State state_ = State::closed;
    bool timestamps_ = false;
    std::uint64_t dropped_at_flags_ = 0;
    std::uint64_t answers_dropped_ = 0;
    bool writing_ = false;
    bool ended_ = false;
    std::array<char, 4096> input_{};
    std::string output_;
};

}  // namespace kova::bridge

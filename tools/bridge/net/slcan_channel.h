// The SLCAN channel's state (closed, open, listening), its timestamps and its status
// flags, and the answer to each command, apart from the line the commands come on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kova.h"
#include "link/link.h"

namespace kova::bridge {

class SlcanChannel {
  public:
    explicit SlcanChannel(Link& link) : link_(link) {}

    // The answer to one command without its '\r'; dropped: the client's losses so far,
    // for the flags.
    std::string answer(std::string_view line, std::uint64_t dropped);
    // A bus frame as the client gets it; nothing while the channel is closed.
    std::optional<std::string> text_of(const CANMessage& frame, std::uint64_t micros) const;

  private:
    enum class State { closed, open, listening };

    Link& link_;
    State state_ = State::closed;
    bool timestamps_ = false;
    std::uint64_t dropped_at_flags_ = 0;
};

}  // namespace kova::bridge

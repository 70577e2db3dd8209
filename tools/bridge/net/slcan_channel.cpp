/*
 * Answers SLCAN commands for one channel and turns bus frames into text, with no stream of its
 * own. Commands move state_ between closed, open and listening, and that state decides what is
 * allowed: frames are sent only when open, the bit rate changes only when closed, and bus frames
 * become text when open or listening.
 */
#include "net/slcan_channel.h"

#include "text/hex_digits.h"
#include "text/slcan_text.h"

namespace kova::bridge {

std::string SlcanChannel::answer(std::string_view line, std::uint64_t dropped) {
    // Terminals and scripts send "\r\n" or a lone "\n" now and then: ignore line feeds.
    while (!line.empty() && line.front() == '\n') line.remove_prefix(1);
    using Kind = slcan::Command::Kind;
    const slcan::Command c = slcan::parse(line);
    const std::string done(slcan::kDone), refused(slcan::kRefused);
    switch (c.kind) {
        case Kind::none:
            return done;
        case Kind::open:
        case Kind::listen:
            if (state_ != State::closed) return refused;
            state_ = c.kind == Kind::open ? State::open : State::listening;
            return done;
        case Kind::close:
            state_ = State::closed;
            return done;
        case Kind::bitrate:
            if (state_ != State::closed) return refused;
            // Blocks until the link's worker has tried the change; a lost adapter gives refused.
            return link_.set_bitrate(c.bitrate) ? done : refused;
        case Kind::timestamps:
            timestamps_ = c.on;
            return done;
        case Kind::version:
            return std::string(slcan::kVersion);
        case Kind::serial:
            return std::string(slcan::kSerial);
        case Kind::flags: {
            // Reports losses since the last flags command, not since the start: with 5 then and 7
            // now the 0x08 bit is set, and asking again at 7 gives it clear.
            const bool overrun = dropped != dropped_at_flags_;
            dropped_at_flags_ = dropped;
            return "F" + hex_digits(overrun ? 0x08 : 0x00, 2) + done;
        }
        case Kind::frame:
            if (state_ != State::open || !link_.send(c.frame)) return refused;
            return (c.frame.Format ? "Z" : "z") + done;
        case Kind::bad:
            break;
    }
    return refused;
}

std::optional<std::string> SlcanChannel::text_of(const CANMessage& frame,
                                                 std::uint64_t micros) const {
    if (state_ == State::closed) return std::nullopt;
    // Whole milliseconds in 32 bits: 1234567 micros gives 1234.
    const std::optional<std::uint32_t> millis =
        timestamps_ ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(micros / 1000))
                    : std::nullopt;
    return slcan::frame_text(frame, millis);
}

}  // namespace kova::bridge

/*
 * Serves SLCAN to one client on a terminal. Bytes read are split into lines and each line is
 * answered through answer_to, while bus frames come in through deliver; answers and frames both go
 * to outbox_, which flush writes out. Each pending read or write holds a shared pointer to the
 * session, and ended_ stops the handlers that still run after end has closed the terminal.
 */
#include "net/slcan_session.h"

#include <asio/write.hpp>

#include "text/hex_digits.h"
#include "text/slcan_text.h"

namespace kova::bridge {

// master_ takes the descriptor over and closes it, so the caller must not.
SlcanSession::SlcanSession(asio::io_context& io, int master, Hub& hub, Link& link)
    : master_(io, master), hub_(hub), link_(link) {}

void SlcanSession::read() {
    master_.async_read_some(asio::buffer(input_), [self = shared_from_this()](std::error_code error,
                                                                              std::size_t n) {
        if (self->ended_) return;
        // EIO while no one has the terminal open cannot happen: the bridge holds the
        // other side open itself. Any error here is the terminal gone.
        if (error) return self->end("terminal closed");
        const bool fits = self->splitter_.feed(std::string_view(self->input_.data(), n),
                                               [&](std::string_view line) { self->on_line(line); });
        if (!fits) self->answer(slcan::kRefused);
        // The next read starts only after the lines are handled, as it overwrites input_.
        self->read();
    });
}

void SlcanSession::on_line(std::string_view line) {
    // Terminals and scripts send "\r\n" or a lone "\n" now and then: ignore line feeds.
    while (!line.empty() && line.front() == '\n') line.remove_prefix(1);
    answer(answer_to(line));
}

std::string SlcanSession::answer_to(std::string_view line) {
    using Kind = slcan::Command::Kind;
    const slcan::Command c = slcan::parse(line);
    const std::string done(slcan::kDone), refused(slcan::kRefused);
    switch (c.kind) {
        case Kind::none:
            return done;
        case Kind::open:
        case Kind::listen:
            // A second open, or a change between open and listening, needs a close first.
            if (state_ != State::closed) return refused;
            state_ = c.kind == Kind::open ? State::open : State::listening;
            return done;
        case Kind::close:
            state_ = State::closed;
            return done;
        case Kind::bitrate:
            if (state_ != State::closed) return refused;
            return link_.set_bitrate(c.bitrate) ? done : refused;
        case Kind::timestamps:
            timestamps_ = c.on;
            return done;
        case Kind::version:
            return std::string(slcan::kVersion);
        case Kind::serial:
            return std::string(slcan::kSerial);
        case Kind::flags: {
            const bool overrun = outbox_.dropped() != dropped_at_flags_;
            // Remembers the count, so that the next flags command reports only newer losses and
            // each loss shows once.
            dropped_at_flags_ = outbox_.dropped();
            return "F" + hex_digits(overrun ? 0x08 : 0x00, 2) + done;
        }
        case Kind::frame:
            if (state_ != State::open || !link_.send(c.frame)) return refused;
            // The answer says that the frame was queued, not that it reached the bus.
            return (c.frame.Format ? "Z" : "z") + done;
        case Kind::bad:
            break;
    }
    return refused;
}

void SlcanSession::deliver(const CANMessage& frame, std::uint64_t micros) {
    // Frames that come while the channel is closed never enter outbox_, so they do not count as
    // dropped.
    if (state_ == State::closed || ended_) return;
    const std::optional<std::uint32_t> millis =
        timestamps_ ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(micros / 1000))
                    : std::nullopt;
    outbox_.push_frame(slcan::frame_text(frame, millis));
    flush();
}

void SlcanSession::answer(std::string_view text) {
    // A client that only sends never reads its "z" answers; past the bound they are
    // let go, as a slow reader's frames are.
    if (!outbox_.push_answer(std::string(text))) ++answers_dropped_;
    flush();
}

void SlcanSession::end(std::string_view) {
    if (ended_) return;
    // Set before the close and hub_.leave, so that a second call returns at once and the session
    // leaves the hub only once.
    ended_ = true;
    std::error_code ignored;
    master_.close(ignored);
    hub_.leave(this);
}

void SlcanSession::flush() {
    if (writing_ || ended_) return;
    // output_ must stay unchanged until its write is done, so text that comes meanwhile waits in
    // outbox_ and goes out when the handler calls flush again.
    output_ = outbox_.take();
    if (output_.empty()) return;
    writing_ = true;
    asio::async_write(master_, asio::buffer(output_),
                      [self = shared_from_this()](std::error_code error, std::size_t) {
                          self->writing_ = false;
                          if (error) return self->end("terminal closed");
                          self->flush();
                      });
}

}  // namespace kova::bridge

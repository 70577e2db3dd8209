#include "net/socketcand_session.h"

#include <asio/write.hpp>
#include <chrono>

#include "text/socketcand_text.h"

namespace kova::bridge {
namespace {

namespace sc = socketcand;

// A client that has just asked for raw mode reads the "< ok >" with one receive and
// wants it alone: frames wait this long behind it instead of landing in the same read.
constexpr auto kRawHold = std::chrono::milliseconds(100);
// The system's share of a client's backlog, fixed instead of grown by the system up to
// megabytes: a client that stops reading then reaches the outbox's bound soon, and its
// loss is counted where the bridge can see it.
constexpr int kSendBuffer = 64 * 1024;

}  // namespace

SocketcandSession::SocketcandSession(asio::ip::tcp::socket socket, Hub& hub, Link& link,
                                     const SessionSettings& settings)
    : socket_(std::move(socket)),
      hold_(socket_.get_executor()),
      hub_(hub),
      link_(link),
      settings_(settings) {}

void SocketcandSession::start() {
    std::error_code ignored;
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    socket_.set_option(asio::socket_base::send_buffer_size(kSendBuffer), ignored);
    answer(std::string(sc::kHi));
    read();
}

void SocketcandSession::read() {
    socket_.async_read_some(
        asio::buffer(input_), [self = shared_from_this()](std::error_code error, std::size_t n) {
            if (self->closed_) return;
            if (error) return self->close();
            const bool fits =
                self->splitter_.feed(std::string_view(self->input_.data(), n),
                                     [&](std::string_view text) { self->on_message(text); });
            if (!fits) {
                self->end("message too long");
                return;
            }
            if (!self->ending_) self->read();
        });
}

void SocketcandSession::on_message(std::string_view text) {
    if (ending_) return;
    const sc::Message m = sc::parse(text, settings_.all_extended);
    using Kind = sc::Message::Kind;
    if (m.kind == Kind::bad) return answer(sc::error_text(m.error));
    if (m.kind == Kind::echo) return answer(std::string(sc::kEcho));
    if (m.kind == Kind::open) {
        if (state_ != State::greeted) return answer(sc::error_text("a bus is open already"));
        if (m.bus != settings_.bus) return answer(sc::error_text("no such bus"));
        state_ = State::opened;
        return answer(std::string(sc::kOk));
    }
    if (m.kind == Kind::rawmode) {
        if (state_ != State::opened) return answer(sc::error_text("open a bus first"));
        answer(std::string(sc::kOk));
        state_ = State::raw;
        holding_ = true;
        hold_.expires_after(kRawHold);
        hold_.async_wait([self = shared_from_this()](std::error_code) {
            self->holding_ = false;
            self->flush();
        });
        return;
    }
    if (state_ != State::raw) return answer(sc::error_text("not in raw mode"));
    if (!link_.send(m.frame)) answer(sc::error_text("send queue full, frame dropped"));
}

void SocketcandSession::deliver(const CANMessage& frame, std::uint64_t micros) {
    if (state_ != State::raw || ending_) return;
    outbox_.push_frame(sc::frame_text(frame, micros));
    flush();
}

void SocketcandSession::answer(std::string text) {
    // A client that floods errors or sends and never reads its answers is closed: its
    // answers would have nowhere to go.
    if (!outbox_.push_answer(std::move(text))) return close();
    flush();
}

void SocketcandSession::end(std::string_view why) {
    if (ending_ || closed_) return;
    if (!outbox_.push_answer(sc::error_text(why))) return close();
    ending_ = true;
    holding_ = false;
    flush();
}

void SocketcandSession::flush() {
    if (writing_ || closed_ || holding_) return;
    if (const std::uint64_t lost = outbox_.take_unreported_drops()) {
        if (!outbox_.push_answer(sc::error_text(std::to_string(lost) + " frames dropped")))
            return close();
    }
    output_ = outbox_.take();
    if (output_.empty()) {
        if (ending_) close();
        return;
    }
    writing_ = true;
    asio::async_write(socket_, asio::buffer(output_),
                      [self = shared_from_this()](std::error_code error, std::size_t) {
                          self->writing_ = false;
                          if (error) return self->close();
                          self->flush();
                      });
}

void SocketcandSession::close() {
    if (closed_) return;
    closed_ = true;
    std::error_code ignored;
    hold_.cancel();
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    hub_.leave(this);
}

}  // namespace kova::bridge

// The SLCAN client on the far side of a byte stream: a pseudo-terminal's master side, or
// a serial port (one end of a virtual COM pair, say). Its commands come in there, and bus
// frames go out there once it has opened the channel. A line past the bound is refused
// and dropped up to its end; the line stays.
#pragma once

#include <array>
#include <asio/write.hpp>
#include <memory>
#include <string>

#include "net/hub.h"
#include "net/slcan_channel.h"
#include "text/outbox.h"
#include "text/slcan_text.h"
#include "text/splitter.h"

namespace kova::bridge {

template <class Stream>
class SlcanSession : public Client, public std::enable_shared_from_this<SlcanSession<Stream>> {
  public:
    SlcanSession(Stream stream, Hub& hub, Link& link)
        : stream_(std::move(stream)), hub_(hub), channel_(link) {}

    void start() { read(); }

    void deliver(const CANMessage& frame, std::uint64_t micros) override {
        if (ended_) return;
        if (auto text = channel_.text_of(frame, micros)) {
            outbox_.push_frame(std::move(*text));
            flush();
        }
    }

    void end(std::string_view) override {
        if (ended_) return;
        ended_ = true;
        std::error_code ignored;
        stream_.close(ignored);
        hub_.leave(this);
    }

    std::uint64_t dropped() const override { return outbox_.dropped() + answers_dropped_; }

    static constexpr std::size_t kLineLimit = 4096;
    static constexpr std::size_t kFrameQueue = 4096;
    static constexpr std::size_t kAnswerBytes = 64 * 1024;

  private:
    void read() {
        stream_.async_read_some(asio::buffer(input_), [self = this->shared_from_this()](
                                                          std::error_code error, std::size_t n) {
            if (self->ended_) return;
            // The bridge holds a terminal's other side open itself, so no client's
            // close shows here: any error is the line gone.
            if (error) return self->end("line closed");
            const bool fits = self->splitter_.feed(
                std::string_view(self->input_.data(), n), [&](std::string_view line) {
                    self->answer(self->channel_.answer(line, self->dropped()));
                });
            if (!fits) self->answer(std::string(slcan::kRefused));
            self->read();
        });
    }

    void answer(std::string text) {
        // A client that only sends never reads its "z" answers; past the bound they are
        // let go, as a slow reader's frames are.
        if (!outbox_.push_answer(std::move(text))) ++answers_dropped_;
        flush();
    }

    void flush() {
        if (writing_ || ended_) return;
        output_ = outbox_.take();
        if (output_.empty()) return;
        writing_ = true;
        asio::async_write(stream_, asio::buffer(output_),
                          [self = this->shared_from_this()](std::error_code error, std::size_t) {
                              self->writing_ = false;
                              if (error) return self->end("line closed");
                              self->flush();
                          });
    }

    Stream stream_;
    Hub& hub_;
    SlcanChannel channel_;
    Splitter splitter_{'\r', kLineLimit};
    Outbox outbox_{kFrameQueue, kAnswerBytes};
    std::uint64_t answers_dropped_ = 0;
    bool writing_ = false;
    bool ended_ = false;
    std::array<char, 4096> input_{};
    std::string output_;
};

}  // namespace kova::bridge

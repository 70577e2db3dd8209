// A serial port whose every step is scripted, for the paths a real device cannot
// produce on demand: opens that fail at a given step, writes that fail, stay
// pending or come back short. Reads stay pending until cancelled, or until the test
// makes the port fail as an unplugged adapter does.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/platform.h"

namespace kova::test {

enum class FailAt { kNothing, kOpen, kSetupQueues, kGetState, kSetState };

enum class WriteBehaviour { kComplete, kFail, kShort, kPendingThenComplete, kPendingForever };

struct PortScript {
    FailAt fail_at = FailAt::kNothing;
    std::uint32_t error = 5;  // access denied
    WriteBehaviour write = WriteBehaviour::kComplete;
    // What happened, for the test to look at.
    std::vector<std::uint32_t> write_lengths;
    int cancels_of_pending_write = 0;
    int ports_alive = 0;
    int opens = 0;
    std::atomic<bool> reads_fail{false};
    std::atomic<platform::Handle> read_event{platform::kInvalidHandle};
    platform::LineSettings applied;
    platform::Timeouts timeouts{};
};

// The longest a read lasts with the port's time-outs: 1 ms a byte for 1024 bytes, plus 1 ms.
constexpr std::uint32_t kReadEndsWithinMs = 1025;

class ScriptedPort final : public platform::SerialPort {
  public:
    explicit ScriptedPort(PortScript& s) : s_(s) { ++s_.ports_alive; }
    ~ScriptedPort() override { --s_.ports_alive; }

    void purge() override {}
    bool setup_queues(std::uint32_t, std::uint32_t) override {
        return s_.fail_at != FailAt::kSetupQueues;
    }
    bool get_state(platform::LineSettings& ls) override {
        ls.BaudRate = 9600;
        return s_.fail_at != FailAt::kGetState;
    }
    bool set_state(const platform::LineSettings& ls) override {
        s_.applied = ls;
        return s_.fail_at != FailAt::kSetState;
    }
    bool set_timeouts(const platform::Timeouts& t) override {
        s_.timeouts = t;
        return true;
    }

    platform::IoStart write(platform::IoRecord& io, const std::uint8_t*, std::uint32_t length,
                            std::uint32_t& count) override {
        s_.write_lengths.push_back(length);
        write_record_ = &io;
        pending_write_ = length;
        switch (s_.write) {
            case WriteBehaviour::kComplete:
                count = length;
                return platform::IoStart::kDone;
            case WriteBehaviour::kShort:
                count = length - 1;
                return platform::IoStart::kDone;
            case WriteBehaviour::kFail:
                return platform::IoStart::kFailed;
            case WriteBehaviour::kPendingThenComplete:
                write_done_ = true;
                platform::event_set(io.event);
                return platform::IoStart::kPending;
            case WriteBehaviour::kPendingForever:
                write_done_ = false;
                return platform::IoStart::kPending;
        }
        return platform::IoStart::kFailed;
    }

    platform::IoStart read(platform::IoRecord& io, std::uint8_t*, std::uint32_t,
                           std::uint32_t&) override {
        s_.read_event = io.event;
        return s_.reads_fail ? platform::IoStart::kFailed : platform::IoStart::kPending;
    }

    // A read ends by the port's time-outs within about a second, as a real port's does,
    // so a cancel that came just before the read started does not leave it for good.
    bool wait(platform::IoRecord& io, std::uint32_t timeout_ms) override {
        if (io.event == s_.read_event) timeout_ms = std::min(timeout_ms, kReadEndsWithinMs);
        return platform::event_wait(io.event, timeout_ms);
    }

    std::uint32_t result(platform::IoRecord& io) override {
        return &io == write_record_ && write_done_ ? pending_write_ : 0;
    }

    void cancel(platform::IoRecord& io) override {
        if (&io == write_record_ && !write_done_) ++s_.cancels_of_pending_write;
        platform::event_set(io.event);
    }

    std::uint32_t last_error() override { return s_.error; }
    std::uint32_t input_waiting() override { return 0; }

  private:
    PortScript& s_;
    std::uint32_t pending_write_ = 0;
    bool write_done_ = false;
    // Written by the callers' side, read by the reader thread's result().
    std::atomic<platform::IoRecord*> write_record_{nullptr};
};

// Every read from now on fails; the one pending ends empty.
inline void fail_reads(PortScript& s) {
    s.reads_fail = true;
    if (s.read_event != platform::kInvalidHandle) platform::event_set(s.read_event);
}

class ScriptedOpener final : public platform::SerialOpener {
  public:
    explicit ScriptedOpener(PortScript& s) : s_(s) {}
    std::unique_ptr<platform::SerialPort> open(std::int32_t, std::uint32_t& error) override {
        if (s_.fail_at == FailAt::kOpen) {
            error = 2;  // file not found
            return nullptr;
        }
        ++s_.opens;
        return std::make_unique<ScriptedPort>(s_);
    }

  private:
    PortScript& s_;
};

}  // namespace kova::test

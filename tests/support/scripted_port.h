// A serial port whose every step is scripted, for the paths a real device cannot
// produce on demand: opens that fail at a given step with a given code, writes that
// fail, come back short or get nothing out in time. Reads wait until the port is woken,
// or until the test makes the port fail as an unplugged adapter does.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/platform.h"

namespace kova::test {

enum class FailAt { kNothing, kOpen, kSetQueues, kSetLine };

enum class WriteBehaviour { kComplete, kFail, kShort, kNothingInTime };

struct PortScript {
    FailAt fail_at = FailAt::kNothing;
    platform::SysError error = 5;  // access denied
    WriteBehaviour write = WriteBehaviour::kComplete;
    // What happened, for the test to look at.
    std::vector<std::uint32_t> write_lengths;
    std::vector<std::uint32_t> write_timeouts;
    int ports_alive = 0;
    int opens = 0;
    platform::LineSettings applied;
    platform::ReadPolicy read_policy{};
    // Read by the reader thread while the test changes it.
    std::mutex mutex;
    std::condition_variable changed;
    bool reads_fail = false;
};

// Every read from now on fails with the script's error; the one under way ends.
inline void fail_reads(PortScript& s) {
    const std::lock_guard lock(s.mutex);
    s.reads_fail = true;
    s.changed.notify_all();
}

inline void mend_reads(PortScript& s) {
    const std::lock_guard lock(s.mutex);
    s.reads_fail = false;
}

class ScriptedPort final : public platform::SerialPort {
  public:
    explicit ScriptedPort(PortScript& s) : s_(s) { ++s_.ports_alive; }
    ~ScriptedPort() override { --s_.ports_alive; }

    void purge() override {}
    platform::SysError set_queues(std::uint32_t, std::uint32_t) override {
        return s_.fail_at == FailAt::kSetQueues ? s_.error : platform::kNoError;
    }
    platform::SysError set_line(const platform::LineSettings& line) override {
        s_.applied = line;
        return s_.fail_at == FailAt::kSetLine ? s_.error : platform::kNoError;
    }
    platform::SysError set_read_policy(const platform::ReadPolicy& policy) override {
        s_.read_policy = policy;
        return platform::kNoError;
    }

    platform::Transfer write(const std::uint8_t*, std::uint32_t length,
                             std::uint32_t timeout_ms) override {
        s_.write_lengths.push_back(length);
        s_.write_timeouts.push_back(timeout_ms);
        switch (s_.write) {
            case WriteBehaviour::kComplete:
                return {length, platform::kNoError};
            case WriteBehaviour::kShort:
                return {length - 1, platform::kNoError};
            case WriteBehaviour::kFail:
                return {0, s_.error};
            case WriteBehaviour::kNothingInTime:
                break;
        }
        return {};
    }

    platform::Transfer read(std::uint8_t*, std::uint32_t) override {
        std::unique_lock lock(s_.mutex);
        s_.changed.wait(lock, [&] { return woken_ || s_.reads_fail; });
        return {0, woken_ ? platform::kNoError : s_.error};
    }

    void wake() override {
        const std::lock_guard lock(s_.mutex);
        woken_ = true;
        s_.changed.notify_all();
    }

    std::uint64_t input_mark() override { return 0; }
    platform::Drained drain(std::uint32_t) override { return platform::Drained::kAtOnce; }

  private:
    PortScript& s_;
    bool woken_ = false;  // guarded by the script's mutex
};

class ScriptedOpener final : public platform::SerialOpener {
  public:
    explicit ScriptedOpener(PortScript& s) : s_(s) {}
    std::unique_ptr<platform::SerialPort> open(std::int32_t, platform::SysError& error) override {
        if (s_.fail_at == FailAt::kOpen) {
            error = s_.error;
            return nullptr;
        }
        ++s_.opens;
        return std::make_unique<ScriptedPort>(s_);
    }

  private:
    PortScript& s_;
};

}  // namespace kova::test

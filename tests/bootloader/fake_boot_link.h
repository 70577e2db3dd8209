// A scripted BootLink on a fake clock: the test puts frames on the bus at given
// times, makes sends or the adapter's answer fail or the port fail, and reads back
// every record sent, every poll and every arming of the reply queue in the order
// they happened. Like the link, it queues only the frames that match the armed filter.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "bootloader/boot_link.h"
#include "bootloader/bootloader.h"

namespace kova::test {

constexpr std::uint64_t kNsPerMs = 1000000;

// A bus frame as a node sends it: the node's address above its reply code.
inline CANMessage node_frame(std::uint16_t node, std::uint32_t code,
                             std::vector<std::uint8_t> data = {}) {
    CANMessage m{};
    m.ID = (std::uint32_t{node} << 4) | code;
    for (std::size_t i = 0; i < data.size() && i < 8; ++i) m.Data[i] = data[i];
    m.DataLen = static_cast<std::uint8_t>(data.size());
    m.Format = 1;
    return m;
}

// kTake: a look at the queue that does not wait (a poll with time-out 0).
enum class Op { kSend, kArm, kPoll, kTake, kConfigWrite, kSleep };

struct Step {
    Op op;
    std::uint64_t at_ns;
    std::uint32_t arg;  // send: write time-out; poll: its time-out; sleep: ms; config: length
};

class FakeBootLink final : public bootloader::BootLink {
  public:
    // What the test scripts.
    int fail_send_at = -1;  // index of the send that writes nothing
    std::uint32_t config_length = 4;
    adapter::ConfigResult config_result = adapter::ConfigResult::kAnswered;
    // A configuration request takes this long on the line, and its answer comes this
    // long after it was written.
    std::uint64_t config_line_ns = 0;
    std::uint64_t config_answer_ns = 0;
    // Called after each record is written, to let nodes react to it.
    std::function<void(const CANMessage&)> on_send;

    void arrive_at_ms(std::uint64_t at_ms, const CANMessage& frame) {
        bus_.emplace(at_ms * kNsPerMs, Arrival{frame, false});
    }
    void arrive_after_ms(std::uint64_t delay_ms, const CANMessage& frame) {
        bus_.emplace(now_ns + delay_ms * kNsPerMs, Arrival{frame, false});
    }
    // A packet the line damaged: it takes its place in the stream and is no frame.
    void damage_after_ms(std::uint64_t delay_ms) {
        bus_.emplace(now_ns + delay_ms * kNsPerMs, Arrival{{}, true});
    }
    // The next poll is held up this long and then woken by the frame, as a thread
    // that was not scheduled for a while.
    void stall_next_poll_ms(std::uint64_t ms, const CANMessage& frame) {
        stalls_.push_back({ms * kNsPerMs, frame});
    }
    // A frame queued before the call under test.
    void pending(const CANMessage& frame) { receive(frame, now_ns); }
    // Frames the queue is to report lost at the next look.
    std::uint32_t lost_frames = 0;
    // How every drain ends.
    platform::Drained drain_result = platform::Drained::kAtOnce;
    // A reader held up: what comes is decoded and queued this much later, though the
    // input mark counts it at once.
    std::uint64_t decode_lag_ns = 0;
    // From this fake time on, every wait ends with kPortFailed.
    std::uint64_t port_fails_at_ns = ~std::uint64_t{0};

    // What the test reads back.
    std::uint64_t now_ns = 0;
    std::vector<CANMessage> sent;
    std::vector<Step> steps;
    std::vector<std::vector<std::uint8_t>> config_values;
    std::vector<std::uint32_t> config_ids;
    std::vector<std::uint32_t> config_timeouts;

    int count(Op op) const {
        int n = 0;
        for (const Step& s : steps) n += s.op == op;
        return n;
    }
    double now_ms() const { return static_cast<double>(now_ns) / kNsPerMs; }
    // Also drops what an earlier call left on the bus or in the queue.
    void forget() {
        bus_.clear();
        queue_.clear();
        sent.clear();
        steps.clear();
        config_values.clear();
        config_ids.clear();
        config_timeouts.clear();
    }

    std::uint32_t SendPackage(const CANMessage& frame, std::uint32_t write_timeout) override {
        log(Op::kSend, write_timeout);
        const bool fails = static_cast<int>(sent.size()) == fail_send_at;
        sent.push_back(frame);
        if (fails) return 0;
        if (on_send) on_send(frame);
        return 24;
    }

    platform::Drained Drain() override { return drain_result; }
    // Frames are numbered in the order they came, as bytes are in the stream. One
    // that comes at this very time (a node's answer to what was just sent) comes after.
    std::uint64_t InputMark() override {
        if (now_ns == 0) return arrived_;
        deliver_until(now_ns - 1);
        const auto read = std::count_if(bus_.begin(), bus_.end(),
                                        [&](const auto& a) { return a.first < now_ns; });
        return arrived_ + static_cast<std::uint64_t>(read);
    }
    std::uint64_t DecodedMark() override {
        deliver_until(now_ns);
        return arrived_;
    }
    // A line of infinite speed unless the test gives it a time.
    std::uint64_t line_ns = 0;
    std::uint64_t LineFreeNs() override { return line_ns; }
    std::uint32_t TakeLostFrames() override { return std::exchange(lost_frames, 0); }

    adapter::Wait WaitFrame(std::uint32_t timeout_ms, adapter::QueuedFrame& entry) override {
        // A wait that miscounts could poll for weeks of fake time: end the test instead.
        if (++polls_ > kMaxPolls) throw std::runtime_error("the reply wait does not end");
        log(timeout_ms == 0 ? Op::kTake : Op::kPoll, timeout_ms);
        if (!stalls_.empty()) {
            now_ns += stalls_.front().first;
            receive(stalls_.front().second, now_ns);
            stalls_.pop_front();
        }
        deliver_until(now_ns);
        const std::uint64_t end = now_ns + timeout_ms * kNsPerMs;
        while (queue_.empty() && !bus_.empty() && bus_.begin()->first + decode_lag_ns <= end &&
               bus_.begin()->first < port_fails_at_ns) {
            now_ns = bus_.begin()->first + decode_lag_ns;
            deliver_until(now_ns);
        }
        if (queue_.empty()) {
            if (port_fails_at_ns <= end) {
                now_ns = std::max(now_ns, port_fails_at_ns);
                return adapter::Wait::kPortFailed;
            }
            now_ns = end;
            return adapter::Wait::kTimedOut;
        }
        entry = queue_.front();
        queue_.pop_front();
        return adapter::Wait::kSignalled;
    }

    void AwaitFrames(const adapter::FrameFilter& filter) override {
        log(Op::kArm, 0);
        deliver_until(now_ns);
        filter_ = filter;
        armed_ = true;
        queue_.clear();
    }

    std::uint32_t GetConfigLength(std::uint32_t) override { return config_length; }

    adapter::ConfigResult WriteConfig(std::uint32_t id, const void* value, std::uint32_t length,
                                      std::uint32_t timeout) override {
        log(Op::kConfigWrite, length);
        const auto* bytes = static_cast<const std::uint8_t*>(value);
        config_ids.push_back(id);
        config_values.emplace_back(bytes, bytes + length);
        config_timeouts.push_back(timeout);
        if (config_line_ns > 0) line_ns = std::max(line_ns, now_ns) + config_line_ns;
        now_ns += config_answer_ns;
        return config_result;
    }

    std::uint64_t NowNs() override { return now_ns; }

    void SleepMs(std::uint32_t ms) override {
        log(Op::kSleep, ms);
        now_ns += ms * kNsPerMs;
    }

  private:
    void log(Op op, std::uint32_t arg) { steps.push_back({op, now_ns, arg}); }
    void receive(const CANMessage& frame, std::uint64_t at_ns, bool damaged = false) {
        const std::uint64_t position = arrived_++;
        if (damaged) damaged_to_ = position + 1;
        if (damaged || (armed_ && !filter_.matches(frame))) return;
        queue_.push_back({frame, position, at_ns, damaged_to_});
    }
    // Frames decoded by time t, in the order they came.
    void deliver_until(std::uint64_t t) {
        while (!bus_.empty() && bus_.begin()->first + decode_lag_ns <= t) {
            receive(bus_.begin()->second.frame, bus_.begin()->first + decode_lag_ns,
                    bus_.begin()->second.damaged);
            bus_.erase(bus_.begin());
        }
    }

    static constexpr int kMaxPolls = 1000000;
    int polls_ = 0;
    struct Arrival {
        CANMessage frame;
        bool damaged;
    };
    std::multimap<std::uint64_t, Arrival> bus_;
    std::deque<std::pair<std::uint64_t, CANMessage>> stalls_;
    // Until armed, every frame: the reply wait alone then tells them apart.
    bool armed_ = false;
    adapter::FrameFilter filter_{};
    std::uint64_t arrived_ = 0;
    std::uint64_t damaged_to_ = 0;
    std::deque<adapter::QueuedFrame> queue_;
};

using Bytes = std::vector<std::uint8_t>;

// The record as the 16 bytes that travel in the packet.
inline Bytes bytes_of(const CANMessage& m) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&m);
    return {p, p + sizeof m};
}

// The 16 bytes of a bus frame the library builds: ID least significant byte first,
// eight data bytes, DataLen, Kind 0, Format 1, Request 0.
inline Bytes bus_record(std::uint32_t id, const Bytes& data, std::uint8_t data_len) {
    Bytes r(16, 0);
    for (int i = 0; i < 4; ++i) r[i] = static_cast<std::uint8_t>(id >> (8 * i));
    for (std::size_t i = 0; i < data.size() && i < 8; ++i) r[4 + i] = data[i];
    r[12] = data_len;
    r[14] = 1;  // Format
    return r;
}

// The host's codes most tests use.
inline constexpr std::uint8_t kCodes[8] = {
    0x01,  // Erase
    0x01,  // WriteInfo
    0x02,  // WriteData
    0x03,  // Check
    0x04,  // SetBaudRate
    0x05,  // Execute
    0x06,  // ReplyOk
    0x07,  // ReplyFail
};
constexpr std::uint32_t kOk = 0x06;
constexpr std::uint32_t kFail = 0x07;

// A bootloader whose table holds the given codes, with the link's log cleared.
inline void install(bootloader::Bootloader& boot, FakeBootLink& link,
                    const std::uint8_t* codes = kCodes) {
    link.config_length = 4;
    link.config_result = adapter::ConfigResult::kAnswered;
    ASSERT_EQ(boot.Init(500000, codes), KOVA_OK);
    link.forget();
}

// The fixture of most cases: a bootloader on a fake link, its table installed.
class BootOnFakeLink : public testing::Test {
  protected:
    void SetUp() override { install(boot, link); }

    FakeBootLink link;
    bootloader::Bootloader boot{link};
};

}  // namespace kova::test

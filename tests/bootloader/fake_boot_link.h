// A scripted BootLink on a fake clock: the test puts frames on the bus at given
// times, makes sends or the adapter's answer fail, and reads back every record
// sent, every poll and every reset in the order they happened.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <stdexcept>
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

enum class Op { kSend, kReset, kPoll, kConfigWrite, kSleep };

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
    std::uint32_t config_result = 1;
    // Called after each record is written, to let nodes react to it.
    std::function<void(const CANMessage&)> on_send;

    void arrive_at_ms(std::uint64_t at_ms, const CANMessage& frame) {
        bus_.emplace(at_ms * kNsPerMs, frame);
    }
    void arrive_after_ms(std::uint64_t delay_ms, const CANMessage& frame) {
        bus_.emplace(now_ns + delay_ms * kNsPerMs, frame);
    }
    // The next poll is held up this long and then woken by the frame, as a thread
    // that was not scheduled for a while.
    void stall_next_poll_ms(std::uint64_t ms, const CANMessage& frame) {
        stalls_.push_back({ms * kNsPerMs, frame});
    }
    // A frame received before the call under test, whose signal is still pending.
    void pending(const CANMessage& frame) {
        slot_ = frame;
        signalled_ = true;
    }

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
    void forget() {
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

    bool WaitFrame(std::uint32_t timeout_ms, CANMessage& frame) override {
        // A wait that miscounts could poll for weeks of fake time: end the test instead.
        if (++polls_ > kMaxPolls) throw std::runtime_error("the reply wait does not end");
        log(Op::kPoll, timeout_ms);
        if (!stalls_.empty()) {
            now_ns += stalls_.front().first;
            receive(stalls_.front().second);
            stalls_.pop_front();
        }
        deliver_until(now_ns);
        if (!signalled_ && !bus_.empty() && bus_.begin()->first <= now_ns + timeout_ms * kNsPerMs) {
            now_ns = bus_.begin()->first;
            deliver_until(now_ns);
        }
        if (!signalled_) {
            now_ns += timeout_ms * kNsPerMs;
            return false;
        }
        signalled_ = false;
        frame = slot_;
        return true;
    }

    void ResetFrameEvent() override {
        log(Op::kReset, 0);
        deliver_until(now_ns);
        signalled_ = false;
    }

    std::uint32_t GetConfigLength(std::uint32_t) override { return config_length; }

    std::uint32_t WriteConfig(std::uint32_t id, const void* value, std::uint32_t length,
                              std::uint32_t timeout) override {
        log(Op::kConfigWrite, length);
        const auto* bytes = static_cast<const std::uint8_t*>(value);
        config_ids.push_back(id);
        config_values.emplace_back(bytes, bytes + length);
        config_timeouts.push_back(timeout);
        return config_result;
    }

    std::uint64_t NowNs() override { return now_ns; }

    void SleepMs(std::uint32_t ms) override {
        log(Op::kSleep, ms);
        now_ns += ms * kNsPerMs;
    }

  private:
    void log(Op op, std::uint32_t arg) { steps.push_back({op, now_ns, arg}); }
    void receive(const CANMessage& frame) {
        slot_ = frame;
        signalled_ = true;
    }
    // Frames that arrived by time t: the slot keeps the latest, the signal is one.
    void deliver_until(std::uint64_t t) {
        while (!bus_.empty() && bus_.begin()->first <= t) {
            receive(bus_.begin()->second);
            bus_.erase(bus_.begin());
        }
    }

    static constexpr int kMaxPolls = 1000000;
    int polls_ = 0;
    std::multimap<std::uint64_t, CANMessage> bus_;
    std::deque<std::pair<std::uint64_t, CANMessage>> stalls_;
    CANMessage slot_{};
    bool signalled_ = false;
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
    link.config_result = 1;
    ASSERT_EQ(boot.Init(500000, codes), KOVA_OK);
    link.forget();
}

}  // namespace kova::test

// The adapter's side of a pseudo-terminal streaming bus frames without pause, for the
// tests whose callbacks must run while the host calls.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "kova.h"
#include "pty.h"

namespace kova::test {

// A record as the adapter frames it, for records whose bytes and sum need no stuffing.
inline std::vector<std::uint8_t> record_packet(const CANMessage& m) {
    std::uint8_t bytes[sizeof m];
    std::memcpy(bytes, &m, sizeof m);
    std::vector<std::uint8_t> packet{0xAA, 0xAA};
    std::uint8_t sum = 0;
    for (std::uint8_t b : bytes) {
        packet.push_back(b);
        sum = static_cast<std::uint8_t>(sum + b);
    }
    packet.insert(packet.end(), {sum, 0x55, 0x55});
    return packet;
}

// A bus frame as the adapter frames it. Identifiers below 0x100 and zero data need no
// stuffing.
inline std::vector<std::uint8_t> frame_packet(std::uint32_t id) {
    CANMessage m{};
    m.ID = id;
    m.DataLen = 8;
    m.Format = 1;
    return record_packet(m);
}

// The adapter's side: frames as fast as the line takes them, never blocking, so that
// it keeps going whether or not the library reads.
class FrameStream {
  public:
    explicit FrameStream(const Pty& pty) : fd_(pty.master()) {
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
        thread_ = std::thread([this] { run(); });
    }
    ~FrameStream() {
        stop_ = true;
        thread_.join();
    }

  private:
    void run() {
        std::vector<std::uint8_t> burst;
        for (std::uint32_t id = 1; id <= 16; ++id) {
            const auto p = frame_packet(id);
            burst.insert(burst.end(), p.begin(), p.end());
        }
        while (!stop_) {
            // A packet cut short by a full queue resynchronises on the next head.
            [[maybe_unused]] const ssize_t n = ::write(fd_, burst.data(), burst.size());
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    const int fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace kova::test

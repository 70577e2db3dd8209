// Records and packets for the adapter's side of a test, and a collector of the
// frames that the library hands to the host's callback.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "kova.h"

namespace kova::test {

using Bytes = std::vector<std::uint8_t>;

// A bus frame whose bytes and sum need no stuffing, so its packet is plain to read.
inline CANMessage plain_frame(std::uint8_t tag) {
    CANMessage m{};
    m.ID = 0x100u + tag;
    for (std::uint8_t i = 0; i < 8; ++i) m.Data[i] = static_cast<std::uint8_t>(tag + i);
    m.DataLen = 8;
    m.Format = 1;
    return m;
}

inline Bytes bytes_of(const CANMessage& m) {
    Bytes b(sizeof m);
    std::memcpy(b.data(), &m, sizeof m);
    return b;
}

inline Bytes plain_packet(const CANMessage& m) {
    Bytes packet{0xAA, 0xAA};
    std::uint8_t sum = 0;
    for (std::uint8_t b : bytes_of(m)) {
        if (b == 0xAA || b == 0x55 || b == 0xA5) throw std::logic_error("byte needs stuffing");
        packet.push_back(b);
        sum = static_cast<std::uint8_t>(sum + b);
    }
    if (sum == 0xAA || sum == 0x55 || sum == 0xA5) throw std::logic_error("sum needs stuffing");
    packet.insert(packet.end(), {sum, 0x55, 0x55});
    return packet;
}

template <typename F>
bool eventually(F&& condition, DWORD timeout_ms) {
    const ULONGLONG end = GetTickCount64() + timeout_ms;
    while (!condition()) {
        if (GetTickCount64() >= end) return false;
        Sleep(5);
    }
    return true;
}

// Frames delivered to the callback, in order; the callback's user pointer is the collector.
class FrameCollector {
  public:
    static void KOVA_CALL callback(void* user, const void* message, uint32_t length) {
        auto* self = static_cast<FrameCollector*>(user);
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            const auto* p = static_cast<const std::uint8_t*>(message);
            self->frames_.emplace_back(p, p + length);
        }
        if (auto hook = self->hook_.load()) {
            hook(*self);
            ++self->hooks_done_;
        }
    }

    std::vector<Bytes> frames() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }

    // True once n frames have come, within timeout_ms.
    bool wait_for(std::size_t n, DWORD timeout_ms = 3000) {
        return eventually([&] { return frames().size() >= n; }, timeout_ms);
    }

    // Runs on the reader thread after each frame has been stored.
    void on_frame(void (*hook)(FrameCollector&)) { hook_ = hook; }

    // True once the hook has returned n times, within timeout_ms.
    bool wait_for_hooks(int n, DWORD timeout_ms = 3000) {
        return eventually([&] { return hooks_done_ >= n; }, timeout_ms);
    }

  private:
    std::mutex mutex_;
    std::vector<Bytes> frames_;
    std::atomic<void (*)(FrameCollector&)> hook_{nullptr};
    std::atomic<int> hooks_done_{0};
};

}  // namespace kova::test

// The frames a waiting call asked for, in the order they came: the reader thread
// queues every bus frame that matches the armed filter, and the waiting call takes
// them one by one. Unlike the latest-frame mailbox, a reply followed closely by other
// frames is not overwritten.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "kova.h"

namespace kova::adapter {

// How a wait for a frame or a reply ended.
enum class Wait { kSignalled, kTimedOut, kPortFailed };

// An extended-format data frame whose ID, masked, equals id_value. Remote frames and
// standard-format frames never match: no reply a waiting call wants is one.
struct FrameFilter {
    std::uint32_t id_mask = 0;
    std::uint32_t id_value = 0;

    bool matches(const CANMessage& frame) const {
        return frame.Format == 1 && frame.Request == 0 && (frame.ID & id_mask) == id_value;
    }
};

class FrameQueue {
  public:
    // Drops what is queued; from now on frames that match filter are queued.
    void arm(const FrameFilter& filter) {
        lock();
        filter_ = filter;
        armed_ = true;
        head_ = 0;
        count_ = 0;
        unlock();
    }

    // Reader thread. True when the frame was queued. When full, the oldest frame
    // makes room: a burst from the awaited sender leaves its latest frames.
    bool push(const CANMessage& frame) {
        lock();
        const bool take = armed_ && filter_.matches(frame);
        if (take) {
            if (count_ == kCapacity) {
                head_ = (head_ + 1) % kCapacity;
                --count_;
            }
            frames_[(head_ + count_) % kCapacity] = frame;
            ++count_;
        }
        unlock();
        return take;
    }

    std::optional<CANMessage> pop() {
        lock();
        std::optional<CANMessage> frame;
        if (count_ > 0) {
            frame = frames_[head_];
            head_ = (head_ + 1) % kCapacity;
            --count_;
        }
        unlock();
        return frame;
    }

    static constexpr std::uint32_t kCapacity = 64;

  private:
    // Held only to copy a record or two, so spinning is cheaper than a kernel lock.
    void lock() {
        while (busy_.exchange(true, std::memory_order_acquire)) {
        }
    }
    void unlock() { busy_.store(false, std::memory_order_release); }

    std::atomic<bool> busy_{false};
    FrameFilter filter_;
    bool armed_ = false;
    std::uint32_t head_ = 0;
    std::uint32_t count_ = 0;
    CANMessage frames_[kCapacity] = {};
};

}  // namespace kova::adapter

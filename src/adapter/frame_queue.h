// The frames a waiting call asked for, in the order they came: the reader thread
// queues every bus frame that matches the armed filter, and the waiting call takes
// them one by one. Unlike the latest-frame mailbox, a reply followed closely by other
// frames is not overwritten, and a frame that finds the queue full is counted as lost.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "adapter/frame_wait.h"

namespace kova::adapter {

class FrameQueue {
  public:
    // Drops what is queued; from now on frames that match filter are queued.
    void arm(const FrameFilter& filter) {
        lock();
        filter_ = filter;
        armed_ = true;
        head_ = 0;
        count_ = 0;
        lost_ = 0;
        unlock();
    }

    // Reader thread. True when the frame was queued. A frame that finds the queue full
    // is dropped and counted: the waiting call must not take a later one in its place.
    bool push(const QueuedFrame& entry) {
        lock();
        const bool take = armed_ && filter_.matches(entry.frame);
        if (take && count_ == kCapacity) ++lost_;
        const bool queued = take && count_ < kCapacity;
        if (queued) {
            frames_[(head_ + count_) % kCapacity] = entry;
            ++count_;
        }
        unlock();
        return queued;
    }

    std::optional<QueuedFrame> pop() {
        lock();
        std::optional<QueuedFrame> entry;
        if (count_ > 0) {
            entry = frames_[head_];
            head_ = (head_ + 1) % kCapacity;
            --count_;
        }
        unlock();
        return entry;
    }

    // Frames dropped since the last call, for a full queue.
    std::uint32_t take_lost() {
        lock();
        const std::uint32_t lost = lost_;
        lost_ = 0;
        unlock();
        return lost;
    }

    static constexpr std::uint32_t kCapacity = 256;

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
    std::uint32_t lost_ = 0;
    QueuedFrame frames_[kCapacity] = {};
};

}  // namespace kova::adapter

// What the bootloader and the link say to each other about waiting for bus frames: the
// frames a wait takes, a taken frame with where and when it came, and how a wait ended.
// Types only: the queue behind them is the link's own (adapter/frame_queue.h).
#pragma once

#include <cstdint>

#include "kova.h"

namespace kova::adapter {

// How a wait for a frame or a reply ended.
enum class Wait { kSignalled, kTimedOut, kPortFailed };

// An extended-format data frame whose ID is one of two. Remote frames and
// standard-format frames never match: no reply a waiting call wants is one.
struct FrameFilter {
    std::uint32_t id_a = 0;
    std::uint32_t id_b = 0;

    bool matches(const CANMessage& frame) const {
        return frame.Format == 1 && frame.Request == 0 && (frame.ID == id_a || frame.ID == id_b);
    }
};

// A frame with where and when it came: position is the index in the byte stream from
// the adapter of the packet's first byte, time_ns when the reader handed it on.
// damaged_to is where the stream stood just past the last packet the line damaged
// before this one (0: none), so a wait can tell whether one lies inside its window.
struct QueuedFrame {
    CANMessage frame{};
    std::uint64_t position = 0;
    std::uint64_t time_ns = 0;
    std::uint64_t damaged_to = 0;
};

}  // namespace kova::adapter

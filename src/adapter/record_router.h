// Where each record from the adapter goes, with no thread or event of its own: a
// configuration record becomes the reply to the request that waits for one (and is
// dropped when none waits), every other record is a bus frame for the latest-frame
// mailbox, the bootloader's reply queue when it matches the armed filter, and the host.
// The link turns what Route says into the events its waits sleep on.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "adapter/frame_queue.h"
#include "adapter/frame_wait.h"
#include "adapter/record_slot.h"
#include "kova.h"

namespace kova::adapter {

// What one record did; at most one of config_reply and frame is set.
struct Routed {
    bool config_reply = false;  // kept as the waiting request's reply
    bool frame = false;         // a bus frame: in the mailbox, and for the host's callback
    bool queued = false;        // that frame also went into the reply queue
};

class RecordRouter {
  public:
    // Reader thread: one decoded packet, where its first byte stands in the stream, when
    // it was handed on and where the stream stood past the last damaged packet before it.
    Routed Route(const std::uint8_t* data, std::uint32_t length, std::uint64_t position,
                 std::uint64_t time_ns, std::uint64_t damaged_to = 0);

    // A request is about to go out, and every packet that starts at or beyond from comes
    // after it: the next configuration record from there on is kept as its reply, and
    // stays until the next request, so the reader never waits for the caller's copy. One
    // that starts before came before the request, however late the reader hands it on.
    void AwaitConfigReply(std::uint64_t from) {
        config_from_ = from;
        config_wanted_ = true;
    }
    CANMessage ConfigReply() const { return config_reply_.load(); }
    CANMessage LastFrame() const { return last_frame_.load(); }

    // The reply queue: drops what is queued and from now on queues the bus frames that
    // match filter.
    void AwaitFrames(const FrameFilter& filter) { replies_.arm(filter); }
    std::optional<QueuedFrame> NextFrame() { return replies_.pop(); }
    // Frames the full queue had to drop since the last call.
    std::uint32_t TakeLostFrames() { return replies_.take_lost(); }

  private:
    bool KeepConfigReply(const std::uint8_t* data, std::uint64_t position);

    RecordSlot config_reply_;
    RecordSlot last_frame_;
    FrameQueue replies_;
    std::atomic<std::uint64_t> config_from_{0};
    std::atomic<bool> config_wanted_{false};
};

}  // namespace kova::adapter

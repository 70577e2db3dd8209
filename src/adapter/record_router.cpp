#include "adapter/record_router.h"

#include <cstddef>
#include <cstring>

namespace kova::adapter {

Routed RecordRouter::Route(const std::uint8_t* data, std::uint32_t length, std::uint64_t position,
                           std::uint64_t time_ns, std::uint64_t damaged_to) {
    Routed routed;
    if (length != sizeof(CANMessage)) return routed;
    if (data[offsetof(CANMessage, Kind)] == KOVA_KIND_CONFIG) {
        routed.config_reply = KeepConfigReply(data, position);
        return routed;
    }
    last_frame_.store(data);
    routed.frame = true;
    QueuedFrame entry;
    std::memcpy(&entry.frame, data, sizeof entry.frame);
    entry.position = position;
    entry.time_ns = time_ns;
    entry.damaged_to = damaged_to;
    routed.queued = replies_.push(entry);
    return routed;
}

// Only the first reply to a request is kept: a second one, or one that nobody asked for,
// must not change what the waiting call is about to copy.
bool RecordRouter::KeepConfigReply(const std::uint8_t* data, std::uint64_t position) {
    if (!config_wanted_.exchange(false)) return false;
    // One that came before the request went out is not its reply: the request still waits.
    if (position < config_from_) {
        config_wanted_ = true;
        return false;
    }
    config_reply_.store(data);
    return true;
}

}  // namespace kova::adapter

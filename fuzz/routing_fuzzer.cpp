// Any byte stream through the link's decoder and record router, as the reader thread
// feeds it: only 16-byte records are routed, a Kind 0xFF record is kept only as the
// answer to a request that waits for one and went out before the record started, every
// other record is a bus frame for the mailbox and the host, and the reply queue takes
// exactly the frames its filter names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "adapter/record_router.h"
#include "serial/framing.h"

namespace {

using kova::adapter::FrameFilter;
using kova::adapter::QueuedFrame;
using kova::adapter::RecordRouter;
using kova::adapter::Routed;

// More configuration records per input only slow the search.
constexpr int kMaxConfigRecords = 16;
constexpr FrameFilter kReplies{0x12, 0x1A};

void require(bool ok) {
    if (!ok) std::abort();
}

bool same(const CANMessage& a, const void* b) {
    return std::memcmp(&a, b, sizeof a) == 0;
}
bool same(const CANMessage& a, const CANMessage& b) {
    return same(a, &b);
}

bool is_record(std::uint32_t length) {
    return length == sizeof(CANMessage);
}
bool is_config(const std::uint8_t* data, std::uint32_t length) {
    return is_record(length) && data[offsetof(CANMessage, Kind)] == KOVA_KIND_CONFIG;
}

// The decoder and the router of one link, fresh for every input.
class RoutingProbe {
  public:
    RoutingProbe() { router_.AwaitFrames(kReplies); }

    // Routes and checks the packet that the byte at position completed, if any; true
    // when that packet was a configuration record.
    bool Feed(std::uint8_t b, std::uint64_t position) {
        // As the reader counts it: a raw head byte starts a packet.
        if (b == kova::serial::PacketBytes{}.head) start_ = position;
        std::uint32_t length = 0;
        if (!kova::serial::unpack_byte(decoder_, b, {}, buffer_, sizeof buffer_, length)) {
            return false;
        }
        Ask(length, position);
        const CANMessage config_before = router_.ConfigReply();
        const CANMessage frame_before = router_.LastFrame();
        const Routed routed = router_.Route(buffer_, length, start_, start_ * 3);
        Check(routed, length, config_before, frame_before);
        if (routed.config_reply) wanted_ = false;
        end_ = position + 1;
        return is_config(buffer_, length);
    }

  private:
    // A request goes out before every other packet and waits until a configuration
    // record answers it. It went out after the last packet, or, as a payload bit says,
    // only after this one had started: then this one cannot be its reply.
    void Ask(std::uint32_t length, std::uint64_t position) {
        ask_ = !ask_;
        if (!ask_) return;
        from_ = length > 1 && (buffer_[1] & 1) ? position : end_;
        router_.AwaitConfigReply(from_);
        wanted_ = true;
    }

    void Check(const Routed& routed, std::uint32_t length, const CANMessage& config_before,
               const CANMessage& frame_before) {
        const CANMessage config = router_.ConfigReply();
        const CANMessage frame = router_.LastFrame();
        const std::optional<QueuedFrame> queued = router_.NextFrame();
        require(routed.queued == queued.has_value());
        if (!is_record(length)) {
            require(!routed.config_reply && !routed.frame && !routed.queued);
            require(same(config, config_before) && same(frame, frame_before));
        } else if (is_config(buffer_, length)) {
            const bool kept = wanted_ && start_ >= from_;
            require(routed.config_reply == kept && !routed.frame && !routed.queued);
            require((kept ? same(config, buffer_) : same(config, config_before)) &&
                    same(frame, frame_before));
        } else {
            require(routed.frame && !routed.config_reply);
            require(same(frame, buffer_) && same(config, config_before));
            require(routed.queued == kReplies.matches(frame));
            if (queued) {
                require(same(queued->frame, buffer_));
                require(queued->position == start_ && queued->time_ns == start_ * 3);
            }
        }
        require(router_.TakeLostFrames() == 0);
    }

    RecordRouter router_;
    kova::serial::DecoderState decoder_;
    std::uint8_t buffer_[kova::serial::kBufferSize] = {};
    std::uint64_t start_ = 0;  // where the packet under way started
    std::uint64_t end_ = 0;    // just past the last packet
    bool ask_ = false;
    bool wanted_ = false;     // a request waits for its reply
    std::uint64_t from_ = 0;  // the packets after that request start here or beyond
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RoutingProbe probe;
    int config_records = 0;
    for (std::size_t i = 0; i < size && config_records < kMaxConfigRecords; ++i) {
        if (probe.Feed(data[i], i)) ++config_records;
    }
    return 0;
}

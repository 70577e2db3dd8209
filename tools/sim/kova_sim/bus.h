// The virtual CAN bus: participants plug in with a bit rate each; one frame at a
// time holds the bus, and the lowest arbitration key among the waiting frames goes
// next. A frame reaches every other participant that runs at the sender's bit rate
// when it ends; participants at another rate lose it, as on a real bus. With
// physical timing off every frame takes no time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "kova_sim/can_frame.h"
#include "kova_sim/scheduler.h"

namespace kova::sim {

// What plugs into the bus. Every call comes with the bus lock held.
class BusNode {
  public:
    virtual ~BusNode() = default;
    // A frame that another participant sent, at the end of its EOF.
    virtual void on_frame(const CanFrame& frame) = 0;
};

using ParticipantId = std::size_t;

struct BusStats {
    std::uint64_t frames_sent = 0;       // frames that held the bus
    std::uint64_t frames_delivered = 0;  // receptions, one per receiving participant
    std::uint64_t frames_unheard = 0;    // frames that no participant received
};

class Bus {
  public:
    Bus(Scheduler& scheduler, bool physical_timing);

    // node may be null for a participant that only sends. A bit rate of 0 is off the bus.
    ParticipantId attach(BusNode* node, std::uint32_t bitrate);
    // Queues a frame; it goes out when it wins the bus, at once with physical timing off.
    void send(ParticipantId from, const CanFrame& frame);
    void set_bitrate(ParticipantId who, std::uint32_t bitrate);
    std::uint32_t bitrate(ParticipantId who) const;

    // Called with every frame that goes out, at the end of its EOF, whoever hears it.
    using Tap = std::function<void(const CanFrame&)>;
    void set_tap(Tap tap) { tap_ = std::move(tap); }

    BusStats stats() const { return stats_; }
    Scheduler& scheduler() { return scheduler_; }
    // Guards the bus, its scheduler and every participant's state.
    std::mutex& mutex() { return mutex_; }

  private:
    // A frame keeps the rate its sender ran at when it queued it: an adapter hands a
    // frame to its controller at once, so a rate change that follows cannot catch it.
    struct Queued {
        CanFrame frame;
        std::uint32_t bitrate;
    };
    struct Participant {
        BusNode* node;
        std::uint32_t bitrate;
        std::deque<Queued> queue;
    };

    Participant* next_sender();
    void arbitrate();
    void start(ParticipantId from, std::uint32_t rate, const CanFrame& frame);
    void deliver(ParticipantId from, std::uint32_t bitrate, const CanFrame& frame);

    Scheduler& scheduler_;
    const bool physical_;
    std::mutex mutex_;
    std::vector<Participant> participants_;
    Pacer wire_;
    bool busy_ = false;  // a frame holds the bus, or an arbitration is due
    BusStats stats_;
    Tap tap_;
};

}  // namespace kova::sim

#include "kova_sim/bus.h"

#include <algorithm>

namespace kova::sim {

Bus::Bus(Scheduler& scheduler, bool physical_timing)
    : scheduler_(scheduler), physical_(physical_timing) {}

ParticipantId Bus::attach(BusNode* node, std::uint32_t bitrate) {
    participants_.push_back({node, bitrate, {}});
    return participants_.size() - 1;
}

void Bus::send(ParticipantId from, const CanFrame& frame) {
    Participant& sender = participants_.at(from);
    sender.queue.push_back({frame, sender.bitrate});
    if (busy_) return;
    busy_ = true;
    scheduler_.at(std::max(scheduler_.now(), wire_.free_at()), [this] { arbitrate(); });
}

void Bus::set_bitrate(ParticipantId who, std::uint32_t bitrate) {
    participants_.at(who).bitrate = bitrate;
}

std::uint32_t Bus::bitrate(ParticipantId who) const {
    return participants_.at(who).bitrate;
}

Bus::Participant* Bus::next_sender() {
    Participant* winner = nullptr;
    for (Participant& p : participants_) {
        if (p.queue.empty()) continue;
        if (!winner ||
            arbitration_key(p.queue.front().frame) < arbitration_key(winner->queue.front().frame)) {
            winner = &p;
        }
    }
    return winner;
}

void Bus::arbitrate() {
    for (;;) {
        Participant* winner = next_sender();
        if (!winner) {
            busy_ = false;
            return;
        }
        const Queued next = winner->queue.front();
        winner->queue.pop_front();
        if (next.bitrate == 0) continue;  // off the bus: the frame never goes out
        start(static_cast<ParticipantId>(winner - participants_.data()), next.bitrate, next.frame);
        return;
    }
}

void Bus::start(ParticipantId from, std::uint32_t rate, const CanFrame& frame) {
    ++stats_.frames_sent;
    TimePoint eof_end = scheduler_.now();
    TimePoint free = eof_end;
    if (physical_) {
        free = wire_.take(scheduler_.now(), frame_bits(frame), rate).end;
        eof_end = free - units_time(kInterframeBits, rate);
    }
    scheduler_.at(eof_end, [this, from, rate, frame] { deliver(from, rate, frame); });
    scheduler_.at(free, [this] { arbitrate(); });
}

void Bus::deliver(ParticipantId from, std::uint32_t bitrate, const CanFrame& frame) {
    if (tap_) tap_(frame);
    bool heard = false;
    for (ParticipantId i = 0; i < participants_.size(); ++i) {
        Participant& p = participants_[i];
        if (i == from || !p.node || p.bitrate != bitrate) continue;
        heard = true;
        ++stats_.frames_delivered;
        p.node->on_frame(frame);
    }
    if (!heard) ++stats_.frames_unheard;
}

}  // namespace kova::sim

#include "bootloader/reply_ledger.h"

#include <algorithm>
#include <cstring>

namespace kova::bootloader {

void ReplyLedger::Remember(const CANMessage& frame, std::uint64_t now_ns) {
    seen_[next_] = {frame, now_ns};
    next_ = (next_ + 1) % kHistory;
    held_ = std::min(held_ + 1, kHistory);
    last_frame_ns_ = now_ns;
}

bool ReplyLedger::DelaySince(const CANMessage& frame, std::uint64_t now_ns,
                             std::uint64_t& delay) const {
    for (std::size_t i = 1; i <= held_; ++i) {
        const Seen& s = seen_[(next_ + kHistory - i) % kHistory];
        if (std::memcmp(&s.frame, &frame, sizeof frame) != 0) continue;
        delay = now_ns > s.time_ns ? now_ns - s.time_ns : 0;
        return true;
    }
    return false;
}

bool ReplyLedger::MayBeCopy(const CANMessage& frame) const {
    std::uint64_t delay = 0;
    return copies_seen() && DelaySince(frame, ~std::uint64_t{0}, delay);
}

void ReplyLedger::Unsought(const CANMessage& frame, std::uint64_t now_ns) {
    std::uint64_t delay = 0;
    const bool repeats = DelaySince(frame, now_ns, delay);
    Remember(frame, now_ns);
    if (owed_ > 0) {
        // Set against the oldest command that stopped waiting, never the one at hand.
        --owed_;
        ++counts_.late;
        return;
    }
    if (!repeats) {
        // A reply no command was owed, and no copy: a verdict went to the wrong command,
        // most likely the last one, taken from a copy of the frame it repeats.
        if (oks_ > 0 && !doubt_) {
            doubt_ = true;
            gap_ns_ = std::min(std::max(3 * gap_ns_ / 2, 2 * kGapMarginNs), kMaxGapNs);
        }
        if (verdict_repeats_) Copy(verdict_delay_ns_);
        return;
    }
    Copy(delay);
}

void ReplyLedger::Copy(std::uint64_t delay_ns) {
    ++counts_.copies;
    std::uint64_t needed = delay_ns + delay_ns / 4 + kGapMarginNs;
    // A copy this late could have come inside the window of a verdict given with a
    // shorter guard, and been taken for it. Its delay is only known to be at least the
    // time since the last identical frame (a line that queues frames back to back
    // shortens that): the gap grows by half at each new doubt, so that a few doubts
    // reach any delay. The copies behind the first that showed it add no more.
    if (oks_ > 0 && delay_ns >= weakest_guard_ns_ && !doubt_) {
        doubt_ = true;
        needed = std::max(needed, 3 * std::max(gap_ns_, kGapMarginNs) / 2);
    }
    gap_ns_ = std::min(std::max(gap_ns_, needed), kMaxGapNs);
}

void ReplyLedger::Verdict(const CANMessage& frame, std::uint64_t now_ns, bool ok,
                          std::uint64_t opened_ns, bool binding) {
    std::uint64_t since = 0;
    verdict_repeats_ = DelaySince(frame, now_ns, verdict_delay_ns_);
    // A copy is bit for bit its original: only a frame identical to the verdict, heard
    // before its window opened, can have been copied into it. With none, no copy can.
    std::uint64_t guard = ~std::uint64_t{0};
    if (verdict_repeats_ && DelaySince(frame, opened_ns, since)) guard = since;
    Remember(frame, now_ns);
    if (!ok || !binding) return;
    last_guard_ns_ = guard;
    weakest_guard_ns_ = oks_ == 0 ? guard : std::min(weakest_guard_ns_, guard);
    ++oks_;
}

void ReplyLedger::Contradicted(const CANMessage& frame, std::uint64_t now_ns) {
    std::uint64_t delay = 0;
    if (DelaySince(frame, now_ns, delay)) Copy(delay);
    Remember(frame, now_ns);
    doubt_ = true;
}

void ReplyLedger::Erased() {
    // The erase's own verdict is the one ReplyOk left to answer for.
    doubt_ = false;
    oks_ = 1;
    weakest_guard_ns_ = last_guard_ns_;
}

void ReplyLedger::NewLink() {
    const bool doubt = doubt_;
    const std::uint32_t oks = oks_;
    *this = ReplyLedger{};
    doubt_ = doubt;
    oks_ = doubt ? oks : 0;
}

void ReplyLedger::LearnCopies(const ReplyLedger& other) {
    if (!other.copies_seen()) return;
    copies_on_link_ = true;
    gap_ns_ = std::max(gap_ns_, other.gap_ns_);
}

ReplyLedger::News ReplyLedger::TakeNews() {
    const News news{gap_ns_ / kNsPerMs > told_gap_ms_, counts_.late > told_late_};
    told_gap_ms_ = gap_ns_ / kNsPerMs;
    told_late_ = counts_.late;
    return news;
}

void ReplyLedger::Owe(std::uint64_t until_ns) {
    owed_ = std::min(owed_ + 1, kMaxOwed);
    owed_until_ns_ = until_ns;
}

void ReplyLedger::Lost(std::uint32_t frames) {
    if (frames == 0) return;
    counts_.lost += frames;
    // A lost frame could have been anything, a late verdict among them.
    doubt_ = doubt_ || oks_ > 0;
}

}  // namespace kova::bootloader

// What the host has learned of one node's replies across its commands. A node gives
// one reply per command it answers, so every reply frame that no command can take is
// either a late answer to a command that stopped waiting (owed) or a copy of an earlier
// frame (the bus or a gateway sent it again). A copy is bit for bit an earlier frame:
// its delay is at least the time since the last identical one. A verdict is guarded by
// the time since a frame identical to it was last heard before its window opened: no
// copy shorter than that can have come inside it, and nothing else can be mistaken
// for it. Once copies are seen, the exchange keeps
// a quiet gap that covers the longest delay seen before each window; a copy as late as
// the guard of a ReplyOk given since the last erase, or a reply that copies nothing,
// shows that verdict may have been a copy, and the ledger is then in doubt until the
// node is erased again.
#pragma once

#include <array>
#include <cstdint>

#include "kova.h"

namespace kova::bootloader {

struct LedgerCounts {
    std::uint32_t copies = 0;  // frames no command was owed, that repeat an earlier one
    std::uint32_t lost = 0;    // frames a full queue dropped
    std::uint32_t late = 0;    // replies set against a command that had stopped waiting
};

class ReplyLedger {
  public:
    // A reply frame from the node that came when no command could take it as its verdict.
    void Unsought(const CANMessage& frame, std::uint64_t now_ns);
    // The frame taken as the verdict of the command at hand, whose window opened at
    // opened_ns. Binding: a ReplyOk taken wrongly would go unnoticed (an erase, a block,
    // a bit-rate switch), where a wrong ReplyOk to WriteInfo or a check shows itself.
    void Verdict(const CANMessage& frame, std::uint64_t now_ns, bool ok, std::uint64_t opened_ns,
                 bool binding);
    // A ReplyFail that came right behind a ReplyOk verdict: the node is in doubt.
    void Contradicted(const CANMessage& frame, std::uint64_t now_ns);
    // A certain ReplyOk to an erase: what was written before it no longer counts.
    void Erased();
    // The command at hand had no verdict in time: its reply may come until until_ns.
    void Owe(std::uint64_t until_ns);
    void ForgetOwed() { owed_ = 0; }
    // The port was opened anew: another adapter, perhaps another bus. What was learned
    // of the old one goes, but a doubt stays until the node is erased.
    void NewLink();
    // Frames were dropped before they could be counted.
    void Lost(std::uint32_t frames);
    // What another node's replies on the same link showed of copies: the bus or a
    // gateway copies every node's frames alike, so the same gap holds here.
    void LearnCopies(const ReplyLedger& other);

    // Copies have been seen, and the frame repeats one heard before.
    bool MayBeCopy(const CANMessage& frame) const;
    bool copies_seen() const { return copies_on_link_ || counts_.copies > 0; }
    std::uint32_t owed() const { return owed_; }
    std::uint64_t owed_until_ns() const { return owed_until_ns_; }
    // The quiet time the node's reply identifiers need before a verdict can count.
    std::uint64_t gap_ns() const { return gap_ns_; }
    // When the last reply frame came, verdict or not; 0 before any.
    std::uint64_t last_frame_ns() const { return last_frame_ns_; }
    bool in_doubt() const { return doubt_; }
    // What grew since the last call: the gap in whole milliseconds, the late replies.
    struct News {
        bool gap = false;
        bool late = false;
    };
    News TakeNews();
    const LedgerCounts& counts() const { return counts_; }

    static constexpr std::uint64_t kNsPerMs = 1000000;
    // A copy's delay plus a quarter and this much: frames are handed on in bursts.
    static constexpr std::uint64_t kGapMarginNs = 10 * kNsPerMs;
    // Copies later than this are not waited out: they leave the node in doubt.
    static constexpr std::uint64_t kMaxGapNs = 300 * kNsPerMs;
    static constexpr std::uint32_t kMaxOwed = 8;

  private:
    struct Seen {
        CANMessage frame{};
        std::uint64_t time_ns = 0;
    };
    void Remember(const CANMessage& frame, std::uint64_t now_ns);
    // The time since the last frame identical to this one, or nothing.
    bool DelaySince(const CANMessage& frame, std::uint64_t now_ns, std::uint64_t& delay) const;
    void Copy(std::uint64_t delay_ns);

    static constexpr std::size_t kHistory = 32;
    std::array<Seen, kHistory> seen_{};
    std::size_t next_ = 0;
    std::size_t held_ = 0;
    std::uint32_t owed_ = 0;
    std::uint64_t owed_until_ns_ = 0;
    std::uint64_t gap_ns_ = 0;
    std::uint64_t last_frame_ns_ = 0;
    // Binding ReplyOk verdicts since the last erase, and the smallest guard any had.
    std::uint32_t oks_ = 0;
    std::uint64_t weakest_guard_ns_ = 0;
    std::uint64_t last_guard_ns_ = 0;
    // How long before the last verdict an identical frame came, if one did: what a copy
    // taken for it would have been late by.
    bool verdict_repeats_ = false;
    std::uint64_t verdict_delay_ns_ = 0;
    bool doubt_ = false;
    bool copies_on_link_ = false;
    std::uint64_t told_gap_ms_ = 0;
    std::uint32_t told_late_ = 0;
    LedgerCounts counts_;
};

}  // namespace kova::bootloader

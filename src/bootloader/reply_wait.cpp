#include "bootloader/reply_wait.h"

#include <cstdio>
#include <optional>

namespace kova::bootloader {
namespace {

constexpr std::uint32_t kPollMs = 10;
constexpr std::uint64_t kNsPerMs = 1000000;
// A command that stopped waiting may still be answered: for this long after it, the
// next command to the node waits for that answer first. Not the command's own time-out:
// a node that missed a short one (a slow erase) is as likely to miss it twice.
constexpr std::uint64_t kOwedWaitMs = 1000;

// The reply may have been the packet the line damaged in the window, and this frame a
// later one (a frame of a flood, a copy): no verdict. The frame is heard all the same,
// so that its copies are known for what they are, and a reply may still be owed.
Reply Damaged(std::uint16_t node, const adapter::QueuedFrame& entry, bool ok, const Window& window,
              ReplyLedger& ledger) {
    std::printf("node %u: a packet was damaged on the line while its reply was awaited\n", node);
    ledger.Verdict(entry.frame, entry.time_ns, ok, window.opened_ns, false);
    ledger.Owe(entry.time_ns + kOwedWaitMs * kNsPerMs);
    return Reply{KOVA_ERR_FAILED, {}};
}

// Two reply frames in a binding window, one of them before the command could have
// crossed the line: on a line as slow as its baud rate the early one is a copy, on a
// faster one the later is. Both are heard, and neither is the verdict.
Reply TwoCandidates(std::uint16_t node, const adapter::QueuedFrame& held,
                    const adapter::QueuedFrame& entry, ReplyLedger& ledger) {
    std::printf(
        "node %u: two replies came to one command, one before the command could have crossed "
        "the line, so either may have been a copy\n",
        node);
    ledger.Unsought(held.frame, held.time_ns);
    ledger.Unsought(entry.frame, entry.time_ns);
    return Reply{KOVA_ERR_FAILED, {}, 0, true};
}

}  // namespace

bool is_reply(const CANMessage& frame, const CommandTable& table, std::uint16_t node, bool& ok) {
    if (frame.Format != 1 || frame.Request != 0 || (frame.ID >> 4) != node) return false;
    ok = reply_code(frame) == table.ReplyOk;
    return ok || reply_code(frame) == table.ReplyFail;
}

Reply WaitReply(BootLink& link, const CommandTable& table, std::uint16_t node,
                std::uint32_t timeout_ms, Bound bound, const Window& window, ReplyLedger& ledger) {
    // Nanoseconds in 64 bits: a time-out near 0xFFFFFFFF ms neither wraps nor ends early.
    const std::uint64_t limit = std::uint64_t{timeout_ms} * kNsPerMs;
    std::uint64_t counted = 0;
    bool set_early = false;
    // A binding verdict's frame that came too soon before any copy was seen: it counts
    // only if no other reply follows it within the time-out.
    std::optional<adapter::QueuedFrame> held;
    do {
        const std::uint64_t start = link.NowNs();
        adapter::QueuedFrame entry;
        bool ok = false;
        switch (link.WaitFrame(kPollMs, entry)) {
            case adapter::Wait::kSignalled:
                if (is_reply(entry.frame, table, node, ok)) {
                    // A frame dropped for a full queue may have been the first to come.
                    if (const std::uint32_t lost = link.TakeLostFrames(); lost > 0) {
                        ledger.Lost(lost);
                        return Reply{KOVA_ERR_FAILED, {}};
                    }
                    const bool too_soon = entry.time_ns < window.line_ns;
                    const bool early = too_soon && ledger.MayBeCopy(entry.frame);
                    if (entry.position < window.mark || early) {
                        set_early = set_early || early;
                        ledger.Unsought(entry.frame, entry.time_ns);
                    } else if (entry.damaged_to > window.mark) {
                        return Damaged(node, entry, ok, window, ledger);
                    } else if (held) {
                        return TwoCandidates(node, *held, entry, ledger);
                    } else if (too_soon && window.binding) {
                        held = entry;
                        set_early = true;
                    } else {
                        ledger.Verdict(entry.frame, entry.time_ns, ok, window.opened_ns,
                                       window.binding);
                        return Reply{ok ? KOVA_OK : KOVA_ERR_NODE, entry.frame, entry.time_ns,
                                     set_early};
                    }
                }
                // The time this poll really took: a busy bus must not end the wait early.
                counted += link.NowNs() - start;
                break;
            case adapter::Wait::kTimedOut:
                counted += kPollMs * kNsPerMs;
                break;
            case adapter::Wait::kPortFailed:
                return Reply{KOVA_ERR_FAILED, {}};
        }
    } while (bound == Bound::kExclusive ? counted < limit : counted <= limit);
    if (held) {
        // Nothing followed the frame that came too soon for the whole time-out: on a line
        // as slow as its baud rate the node's own reply would have come by now, so the
        // line is faster and the frame was the verdict.
        bool ok = false;
        is_reply(held->frame, table, node, ok);
        ledger.Verdict(held->frame, held->time_ns, ok, window.opened_ns, window.binding);
        return Reply{ok ? KOVA_OK : KOVA_ERR_NODE, held->frame, held->time_ns, true, true};
    }
    ledger.Owe(link.NowNs() + kOwedWaitMs * kNsPerMs);
    return Reply{KOVA_ERR_TIMEOUT, {}, 0, set_early};
}

}  // namespace kova::bootloader

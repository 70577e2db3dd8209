#include "bootloader/reply_wait.h"

#include <cstdio>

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
                    const bool early =
                        entry.time_ns < window.line_ns && ledger.MayBeCopy(entry.frame);
                    if (entry.position < window.mark || early) {
                        set_early = set_early || early;
                        ledger.Unsought(entry.frame, entry.time_ns);
                    } else if (entry.damaged_to > window.mark) {
                        return Damaged(node, entry, ok, window, ledger);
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
    ledger.Owe(link.NowNs() + kOwedWaitMs * kNsPerMs);
    return Reply{KOVA_ERR_TIMEOUT, {}, 0, set_early};
}

}  // namespace kova::bootloader

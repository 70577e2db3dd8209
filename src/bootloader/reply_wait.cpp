#include "bootloader/reply_wait.h"

#include <optional>

namespace kova::bootloader {
namespace {

constexpr std::uint32_t kPollMs = 10;
constexpr std::uint64_t kNsPerMs = 1000000;

// ReplyOk is tested first, so equal codes mean success; a code of 16 or more never matches.
std::optional<Reply> verdict(const CANMessage& frame, const CommandTable& table,
                             std::uint16_t node) {
    if (!reply_filter(node).matches(frame)) return std::nullopt;
    if (reply_code(frame) == table.ReplyOk) return Reply{KOVA_OK, frame};
    if (reply_code(frame) == table.ReplyFail) return Reply{KOVA_ERR_NODE, frame};
    return std::nullopt;
}

}  // namespace

Reply WaitReply(BootLink& link, const CommandTable& table, std::uint16_t node,
                std::uint32_t timeout_ms, Bound bound) {
    // Nanoseconds in 64 bits: a time-out near 0xFFFFFFFF ms neither wraps nor ends early.
    const std::uint64_t limit = std::uint64_t{timeout_ms} * kNsPerMs;
    std::uint64_t counted = 0;
    do {
        const std::uint64_t start = link.NowNs();
        CANMessage frame{};
        switch (link.WaitFrame(kPollMs, frame)) {
            case adapter::Wait::kSignalled:
                if (std::optional<Reply> reply = verdict(frame, table, node)) return *reply;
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
    return Reply{KOVA_ERR_TIMEOUT, {}};
}

Taken TakeRefusal(BootLink& link, const CommandTable& table, std::uint16_t node,
                  std::uint32_t grace_ms) {
    const std::uint64_t end = link.NowNs() + std::uint64_t{grace_ms} * kNsPerMs;
    Taken taken{KOVA_OK, false};
    for (;;) {
        const std::uint64_t now = link.NowNs();
        const auto left = now < end ? static_cast<std::uint32_t>((end - now) / kNsPerMs) : 0u;
        CANMessage frame{};
        switch (link.WaitFrame(left, frame)) {
            case adapter::Wait::kSignalled:
                if (std::optional<Reply> reply = verdict(frame, table, node)) {
                    if (reply->result != KOVA_OK) return {reply->result, taken.copies};
                    taken.copies = true;
                }
                break;
            case adapter::Wait::kTimedOut:
                return taken;
            case adapter::Wait::kPortFailed:
                return {KOVA_ERR_FAILED, taken.copies};
        }
    }
}

}  // namespace kova::bootloader

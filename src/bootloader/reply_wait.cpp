#include "bootloader/reply_wait.h"

#include <optional>

namespace kova::bootloader {
namespace {

constexpr std::uint32_t kPollMs = 10;
constexpr std::uint64_t kNsPerMs = 1000000;

// ReplyOk is tested first, so equal codes mean success; a code of 16 or more never matches.
std::optional<Reply> verdict(const CANMessage& frame, const CommandTable& table,
                             std::uint16_t node) {
    if (!is_from(frame, node)) return std::nullopt;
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
        if (link.WaitFrame(kPollMs, frame)) {
            if (std::optional<Reply> reply = verdict(frame, table, node)) return *reply;
            // The time this poll really took: a busy bus must not end the wait early.
            counted += link.NowNs() - start;
        } else {
            counted += kPollMs * kNsPerMs;
        }
    } while (bound == Bound::kExclusive ? counted < limit : counted <= limit);
    return Reply{KOVA_ERR_TIMEOUT, {}};
}

}  // namespace kova::bootloader

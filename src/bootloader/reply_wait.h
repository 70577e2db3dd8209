// The wait for a node's verdict on a command: the reply queue is polled in 10 ms
// steps until a ReplyOk or ReplyFail frame from the node shows up that came after the
// command was on the line, the time is out or the port has failed. Reply frames that
// came before are no verdict: the ledger sets them against earlier commands.
#pragma once

#include <cstdint>
#include <cstring>

#include "bootloader/boot_link.h"
#include "bootloader/frames.h"
#include "bootloader/reply_ledger.h"

namespace kova::bootloader {

// Exclusive: poll while less than the time-out has been counted; inclusive: while
// no more than it has.
enum class Bound { kExclusive, kInclusive };

struct Reply {
    // KOVA_OK, KOVA_ERR_NODE, KOVA_ERR_TIMEOUT, or KOVA_ERR_FAILED: the port failed, or
    // frames were lost, so that the first reply to come cannot be told
    std::int32_t result;
    CANMessage frame;           // the ReplyOk frame when result is KOVA_OK
    std::uint64_t time_ns = 0;  // when the verdict came
    bool set_early = false;     // a frame was set aside for coming before line_ns
    bool came_early = false;    // the verdict came before line_ns, and nothing after it
};

// A ReplyOk (ok) or ReplyFail frame from the node; the table's codes in full, ReplyOk
// first, so that equal codes mean success and a code of 16 or more never matches.
bool is_reply(const CANMessage& frame, const CommandTable& table, std::uint16_t node, bool& ok);

// Bit for bit, as a copy is its original.
inline bool same_frame(const CANMessage& a, const CANMessage& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Where a verdict can come from: frames from input position mark on, which the
// command's last frame went on the line before, at opened_ns. Binding as the ledger
// takes it.
// A copy can also come in the window before the frame can have reached the node at
// the line's speed (line_ns, 0 where the link found replies to come sooner): once the
// ledger has seen copies, a frame that repeats an earlier one and comes that early is
// no verdict either.
struct Window {
    std::uint64_t mark = 0;
    std::uint64_t opened_ns = 0;
    std::uint64_t line_ns = 0;
    bool binding = true;
};

Reply WaitReply(BootLink& link, const CommandTable& table, std::uint16_t node,
                std::uint32_t timeout_ms, Bound bound, const Window& window, ReplyLedger& ledger);

}  // namespace kova::bootloader

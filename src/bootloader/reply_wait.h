// The wait for a node's verdict on a command: the frame mailbox is polled in 10 ms
// steps until a ReplyOk or ReplyFail frame from the node shows up or the time is out.
#pragma once

#include <cstdint>

#include "bootloader/boot_link.h"
#include "bootloader/frames.h"

namespace kova::bootloader {

// Exclusive: poll while less than the time-out has been counted; inclusive: while
// no more than it has.
enum class Bound { kExclusive, kInclusive };

struct Reply {
    std::int32_t result;  // KOVA_OK, KOVA_ERR_NODE or KOVA_ERR_TIMEOUT
    CANMessage frame;     // the ReplyOk frame when result is KOVA_OK
};

Reply WaitReply(BootLink& link, const CommandTable& table, std::uint16_t node,
                std::uint32_t timeout_ms, Bound bound);

}  // namespace kova::bootloader

// The wait for a node's verdict on a command: the reply queue is polled in 10 ms
// steps until a ReplyOk or ReplyFail frame from the node shows up, the time is out
// or the port has failed.
#pragma once

#include <cstdint>

#include "bootloader/boot_link.h"
#include "bootloader/frames.h"

namespace kova::bootloader {

// Exclusive: poll while less than the time-out has been counted; inclusive: while
// no more than it has.
enum class Bound { kExclusive, kInclusive };

struct Reply {
    std::int32_t result;  // KOVA_OK, KOVA_ERR_NODE, KOVA_ERR_TIMEOUT or KOVA_ERR_FAILED
    CANMessage frame;     // the ReplyOk frame when result is KOVA_OK
};

Reply WaitReply(BootLink& link, const CommandTable& table, std::uint16_t node,
                std::uint32_t timeout_ms, Bound bound);

// Takes the frames queued so far without waiting: KOVA_ERR_NODE when a ReplyFail
// from the node is among them, KOVA_ERR_FAILED when the port has failed, else
// KOVA_OK with every ReplyOk dropped.
std::int32_t TakeRefusal(BootLink& link, const CommandTable& table, std::uint16_t node);

}  // namespace kova::bootloader

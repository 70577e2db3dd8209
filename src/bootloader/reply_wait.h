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

struct Taken {
    std::int32_t result;  // KOVA_ERR_NODE: a ReplyFail among them; KOVA_ERR_FAILED: port failed
    bool copies;          // a ReplyOk was among them, and dropped
};

// Takes the frames queued so far, and those that come within grace_ms, looking for a
// ReplyFail from the node; every ReplyOk is dropped.
Taken TakeRefusal(BootLink& link, const CommandTable& table, std::uint16_t node,
                  std::uint32_t grace_ms);

}  // namespace kova::bootloader

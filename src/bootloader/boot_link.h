// The seam between the bootloader commands and the adapter link: send a record,
// queue and wait for the bus frames of one sender, know where the byte stream from the
// adapter stands, let the port send what was written, write the adapter's bit rate,
// read a clock. Tests and the virtual node plug in here without a serial port.
#pragma once

#include <cstdint>

#include "adapter/config_exchange.h"
#include "adapter/frame_wait.h"
#include "kova.h"
#include "platform/platform.h"

namespace kova::bootloader {

class BootLink {
  public:
    virtual ~BootLink() = default;
    // Frames and writes one record; bytes written, 0 when it was not written.
    virtual std::uint32_t SendPackage(const CANMessage& frame, std::uint32_t write_timeout) = 0;
    // Drops the frames queued so far; from now on every bus frame that matches filter
    // is queued, in the order it came.
    virtual void AwaitFrames(const adapter::FrameFilter& filter) = 0;
    // The next queued frame, waiting up to timeout_ms for one; kPortFailed at once
    // when the port has failed.
    virtual adapter::Wait WaitFrame(std::uint32_t timeout_ms, adapter::QueuedFrame& entry) = 0;
    // Frames that matched but found the queue full, since the last call.
    virtual std::uint32_t TakeLostFrames() = 0;
    // Returns once the port has sent what was written, saying whether it had to wait.
    virtual platform::Drained Drain() = 0;
    // When what was written has left the line at its baud rate, at the earliest.
    virtual std::uint64_t LineFreeNs() = 0;
    // A queued frame whose position is at least this came after the call.
    virtual std::uint64_t InputMark() = 0;
    // Where the reader's decoding stands in the same stream: every byte below it has been
    // decoded, and the frames it completed are queued.
    virtual std::uint64_t DecodedMark() = 0;
    virtual std::uint32_t GetConfigLength(std::uint32_t id) = 0;
    // The adapter's configuration write exchange.
    virtual adapter::ConfigResult WriteConfig(std::uint32_t id, const void* value,
                                              std::uint32_t length, std::uint32_t timeout) = 0;
    virtual std::uint64_t NowNs() = 0;  // monotonic, sub-millisecond
    virtual void SleepMs(std::uint32_t ms) = 0;
};

}  // namespace kova::bootloader

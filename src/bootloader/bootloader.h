// The host side of the nodes' bootloader protocol: the command table, the command
// frames, the wait for a node's reply and the transfer of image blocks.
#pragma once

#include <cstdint>

#include "kova.h"

namespace kova::bootloader {

// The eight one-byte codes of the protocol, in the order the host passes them.
struct CommandTable {
    std::uint8_t Erase = 0;
    std::uint8_t WriteInfo = 0;
    std::uint8_t WriteData = 0;
    std::uint8_t Check = 0;
    std::uint8_t SetBaudRate = 0;
    std::uint8_t Execute = 0;
    std::uint8_t ReplyOk = 0;
    std::uint8_t ReplyFail = 0;
};
static_assert(sizeof(CommandTable) == 8);

// What the commands need from the adapter link, as one narrow seam so that tests
// can count frames and polls without a serial port.
class BootLink {
public:
    virtual ~BootLink() = default;
    // Frames and writes one record; bytes written, 0 when it was not written.
    virtual std::uint32_t SendPackage(const CANMessage& frame, std::uint32_t write_timeout) = 0;
    // Waits up to timeout_ms on the frame event; true with the latest frame when signalled.
    virtual bool WaitFrame(std::uint32_t timeout_ms, CANMessage& frame) = 0;
    virtual void ResetFrameEvent() = 0;
    virtual std::uint32_t GetConfigLength(std::uint32_t id) = 0;
    // The adapter's configuration write exchange: 0 not sent, 1 answered, 2 no answer,
    // 4 refused.
    virtual std::uint32_t WriteConfig(std::uint32_t id, const void* value, std::uint32_t length,
                                      std::uint32_t timeout) = 0;
    virtual std::uint64_t NowNs() = 0;  // monotonic
    virtual void SleepMs(std::uint32_t ms) = 0;
};

class Bootloader {
public:
    explicit Bootloader(BootLink& link) : link_(link) {}

    std::int32_t Init(std::uint32_t bitrate, const std::uint8_t* table);
    std::int32_t NodeCheck(std::uint16_t node, std::uint32_t* word1, std::uint32_t* word2,
                           std::uint32_t timeout);
    std::int32_t Erase(std::uint16_t node, std::uint32_t argument, std::uint32_t timeout);
    std::int32_t Execute(std::uint16_t node, std::uint32_t argument);
    std::int32_t SetNewBaudRate(std::uint16_t node, std::uint32_t bitrate, std::uint32_t timeout);
    std::int32_t Write(std::uint16_t node, std::uint32_t address, const std::uint8_t* data,
                       std::uint32_t length, std::uint32_t timeout);

    const CommandTable& table() const { return table_; }

private:
    BootLink& link_;
    CommandTable table_{};
};

}  // namespace kova::bootloader

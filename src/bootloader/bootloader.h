// The host side of the nodes' bootloader protocol: the command table, the command
// frames, the wait for a node's reply and the transfer of image blocks.
#pragma once

#include <cstdint>

#include "bootloader/boot_link.h"
#include "bootloader/frames.h"
#include "bootloader/reply_wait.h"
#include "kova.h"

namespace kova::bootloader {

// Longest image block: the block and its two CRC bytes must fit a 32-bit length.
constexpr std::uint32_t kMaxBlockLength = 0xFFFFFFFD;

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
    // KOVA_OK once the frame is written, else the code the call fails with.
    std::int32_t SendFrame(const CANMessage& frame);
    // SendFrame, with the reply queue armed for node's replies first.
    std::int32_t SendCommand(std::uint16_t node, const CANMessage& frame);
    // The node's verdict on the command just sent, or KOVA_OK at once for node 0.
    std::int32_t Verdict(std::uint16_t node, std::uint32_t timeout, Bound bound);
    // SendCommand, then the verdict (the wait's upper end excluded).
    std::int32_t Command(std::uint16_t node, const CANMessage& frame, std::uint32_t timeout);
    adapter::ConfigResult SetAdapterBitrate(std::uint32_t bitrate);
    std::int32_t SendBlock(std::uint16_t node, std::uint32_t address, const std::uint8_t* block,
                           std::uint32_t total, std::uint32_t timeout);

    BootLink& link_;
    CommandTable table_{};
};

}  // namespace kova::bootloader

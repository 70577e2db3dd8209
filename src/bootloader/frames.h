// The command table the host installs and the bus frames built from it: a frame's
// ID carries the node address above a four-bit code, its 32-bit values go most
// significant byte first.
#pragma once

#include <cstdint>

#include "adapter/frame_wait.h"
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

CommandTable table_from_bytes(const std::uint8_t* bytes);

// (node << 4) | (code & 0x0F): bits 4 to 19 address the node, bits 20 to 31 stay 0.
std::uint32_t frame_id(std::uint16_t node, std::uint8_t code);
// Only the image data frames OR in the whole code byte, upper bits included.
std::uint32_t data_frame_id(std::uint16_t node, std::uint8_t code);

// The frames that can be a node's reply: extended-format data frames, as every
// command frame is, whose ID >> 4 names the node and ID & 0x0F is a reply code.
adapter::FrameFilter reply_filter(std::uint16_t node, const CommandTable& table);
std::uint32_t reply_code(const CANMessage& frame);

void put_be32(std::uint8_t* out, std::uint32_t value);
std::uint32_t get_be32(const std::uint8_t* in);

// A bus frame with every byte 0 but ID and Format.
CANMessage bus_frame(std::uint32_t id);
// The node check: no data.
CANMessage check_frame(std::uint16_t node, std::uint8_t code);
// A command with its 32-bit argument in Data bytes 0 to 3.
CANMessage command_frame(std::uint16_t node, std::uint8_t code, std::uint32_t argument);

}  // namespace kova::bootloader

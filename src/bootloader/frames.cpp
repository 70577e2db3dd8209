#include "bootloader/frames.h"

#include <cstring>

namespace kova::bootloader {

CommandTable table_from_bytes(const std::uint8_t* bytes) {
    CommandTable table;
    std::memcpy(&table, bytes, sizeof table);
    return table;
}

std::uint32_t frame_id(std::uint16_t node, std::uint8_t code) {
    return data_frame_id(node, code & 0x0F);
}

std::uint32_t data_frame_id(std::uint16_t node, std::uint8_t code) {
    return (std::uint32_t{node} << 4) | code;
}

std::uint32_t reply_code(const CANMessage& frame) {
    return frame.ID & 0x0F;
}

// All 28 upper bits must match: a sender beyond 16 bits is another node.
adapter::FrameFilter reply_filter(std::uint16_t node, const CommandTable& table) {
    return {frame_id(node, table.ReplyOk), frame_id(node, table.ReplyFail)};
}

void put_be32(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

std::uint32_t get_be32(const std::uint8_t* in) {
    return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) |
           (std::uint32_t{in[2]} << 8) | std::uint32_t{in[3]};
}

CANMessage bus_frame(std::uint32_t id) {
    CANMessage frame{};
    frame.ID = id;
    frame.Format = 1;
    return frame;
}

CANMessage check_frame(std::uint16_t node, std::uint8_t code) {
    return bus_frame(frame_id(node, code));
}

CANMessage command_frame(std::uint16_t node, std::uint8_t code, std::uint32_t argument) {
    CANMessage frame = bus_frame(frame_id(node, code));
    put_be32(frame.Data, argument);
    frame.DataLen = 4;
    return frame;
}

}  // namespace kova::bootloader

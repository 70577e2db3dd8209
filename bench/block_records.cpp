#include "block_records.h"

#include <algorithm>
#include <cstring>

namespace kova::bench {
namespace {

void put_be32(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

}  // namespace

// Bit by bit, independent of the library's table.
std::uint16_t crc16_xmodem_bitwise(const std::uint8_t* data, std::size_t length) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        crc = static_cast<std::uint16_t>(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

std::vector<CANMessage> block_records(std::uint16_t node, std::uint32_t address,
                                      const std::uint8_t* data, std::uint32_t length) {
    std::vector<std::uint8_t> block(data, data + length);
    const std::uint16_t crc = crc16_xmodem_bitwise(data, length);
    block.push_back(static_cast<std::uint8_t>(crc >> 8));
    block.push_back(static_cast<std::uint8_t>(crc));

    std::vector<CANMessage> records;
    CANMessage frame{};
    frame.ID = std::uint32_t{node} << 4 | (kWriteInfo & 0x0F);
    put_be32(frame.Data, address);
    put_be32(frame.Data + 4, static_cast<std::uint32_t>(block.size()));
    frame.DataLen = 8;
    frame.Format = 1;
    records.push_back(frame);
    frame.ID = std::uint32_t{node} << 4 | kWriteData;
    for (std::size_t at = 0; at < block.size(); at += 8) {
        const std::size_t n = std::min<std::size_t>(8, block.size() - at);
        std::memcpy(frame.Data, block.data() + at, n);
        frame.DataLen = static_cast<std::uint8_t>(n);
        records.push_back(frame);
    }
    return records;
}

CANMessage reply_record(std::uint16_t node, std::uint8_t code) {
    CANMessage reply{};
    reply.ID = std::uint32_t{node} << 4 | code;
    reply.Format = 1;
    return reply;
}

}  // namespace kova::bench

// Listing of the machine's serial ports as "COM<n>" names in 36-byte slots.
#pragma once

#include <cstdint>

namespace kova::platform {
class PortRegistry;
}

namespace kova::serial {

constexpr std::uint32_t kPortSlotSize = 36;

// Most values read from the table; the count fits a signed 16-bit number.
constexpr std::uint32_t kMaxPortValues = 0x7FFF;

// One pass over the table: the number of ports found, that is values read with a
// non-empty text, up to the first value that cannot be read. With numbers, also stores
// the first capacity port numbers there, in the table's order.
std::uint32_t EnumPortNumbers(platform::PortRegistry& registry, std::int32_t* numbers,
                              std::uint32_t capacity);

// Writes "COM<n>" into slot i (at byte 36 * i) of area for each port that both passes
// found, and returns how many; the bytes after each name's terminator are left alone.
// A null area only counts the ports.
std::int32_t ScanDevice(platform::PortRegistry& registry, void* area);

// The same over the machine's own table.
std::int32_t ScanDevice(void* area);

}  // namespace kova::serial

// Listing of the machine's serial ports as "COM<n>" names in 36-byte slots.
#pragma once

#include <cstdint>

#include "kova.h"

namespace kova::platform {
class PortList;
}

namespace kova::serial {

// The public header sets the size for hosts; the listing writes to the same.
constexpr std::uint32_t kPortSlotSize = KOVA_PORT_SLOT_SIZE;

// Two looks at the list: one counts the ports, the next takes their numbers. Writes
// "COM<n>" into slot i (at byte 36 * i) of area for each port that both looks found,
// and returns how many; the bytes after each name's terminator are left alone. A null
// area only counts the ports.
std::int32_t ScanDevice(platform::PortList& ports, void* area);

// The same over the machine's own list.
std::int32_t ScanDevice(void* area);

}  // namespace kova::serial

// Listing of the machine's serial ports as "COM<n>" names in 36-byte slots.
#pragma once

#include <cstdint>

namespace kova::serial {

constexpr std::uint32_t kPortSlotSize = 36;

// Fills one slot per port; returns how many. A null area only counts.
std::int32_t ScanDevice(void* area);

}  // namespace kova::serial

#include "serial/port_scan.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "platform/platform.h"

namespace kova::serial {

std::int32_t ScanDevice(platform::PortList& ports, void* area) {
    const std::uint32_t count = ports.list(nullptr, 0);
    if (!area || count == 0) return static_cast<std::int32_t>(count);
    const std::unique_ptr<std::int32_t[]> numbers(new (std::nothrow) std::int32_t[count]);
    if (!numbers) return 0;
    // Ports removed between the looks leave no slot; ports added find no room.
    const std::uint32_t listed = std::min(count, ports.list(numbers.get(), count));
    auto* slots = static_cast<char*>(area);
    for (std::uint32_t i = 0; i < listed; ++i) {
        std::snprintf(slots + std::size_t{kPortSlotSize} * i, kPortSlotSize, "COM%d",
                      static_cast<int>(numbers[i]));
    }
    return static_cast<std::int32_t>(listed);
}

std::int32_t ScanDevice(void* area) {
    return ScanDevice(platform::system_ports(), area);
}

}  // namespace kova::serial

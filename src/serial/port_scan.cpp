// Placeholder until port discovery lands: no ports are listed.
#include "serial/port_scan.h"

namespace kova::serial {

std::int32_t ScanDevice(void*) { return 0; }

}  // namespace kova::serial

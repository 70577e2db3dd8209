// Intel HEX: data (00), end of file (01), extended segment (02) and linear (04)
// address, start segment (03) and start linear (05) address records.
#pragma once

#include <istream>
#include <string_view>

#include "image/image.h"

namespace kova::flash {

// Throws ImageError naming the line at fault. The stream is read twice when two
// records overlap, to name both; it must allow seeking back.
Image read_intel_hex(std::istream& in);
Image read_intel_hex(std::string_view text);

}  // namespace kova::flash

// Motorola S-record: header (S0), data with 16-, 24- or 32-bit addresses (S1, S2,
// S3), record counts (S5, S6) and the closing start address (S9, S8, S7). The file
// must end with a count or a start address record.
#pragma once

#include <istream>
#include <string_view>

#include "image/image.h"

namespace kova::flash {

// Throws ImageError naming the line at fault. The stream is read twice when two
// records overlap, to name both; it must allow seeking back.
Image read_srecord(std::istream& in);
Image read_srecord(std::string_view text);

}  // namespace kova::flash

// A board's serial number written into its copy of the image: the bytes at an address
// replaced, or added where the image has a gap there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/image.h"

namespace kova::flash {

enum class SerialFormat { kU32le, kU32be, kAscii };

struct SerialOptions {
    std::uint32_t address = 0;
    std::uint64_t first = 0;  // this board's number; a gang's first board's in the parent
    SerialFormat format = SerialFormat::kU32le;
    unsigned width = 4;       // bytes at address
    std::string format_text;  // as given: u32le, u32be, ascii:WIDTH
    bool over_data = false;   // the number may replace bytes the image carries
};

// u32le, u32be or ascii:WIDTH (1 to 20 digits); nothing for any other text.
std::optional<SerialOptions> parse_serial_format(const std::string& text);

// The largest number the format holds.
std::uint64_t serial_limit(const SerialOptions& serial);

// The bytes of number in the format: four of a u32, else the decimal digits
// right-aligned and padded with zeros to the width. number must be within the limit.
std::vector<std::uint8_t> serial_bytes(const SerialOptions& serial, std::uint64_t number);

// Why the number's bytes cannot go into image, as part of a sentence; nothing when they
// can: they must lie within the image's span (its first to its last byte), and on no
// byte the image carries unless over_data is set.
std::optional<std::string> serial_misplaced(const Image& image, const SerialOptions& serial);

// image with bytes at address; the place must have passed serial_misplaced.
Image with_serial(const Image& image, std::uint32_t address,
                  const std::vector<std::uint8_t>& bytes);

}  // namespace kova::flash

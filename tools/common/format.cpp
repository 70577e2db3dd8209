/*
 * Builds the number strings through snprintf on fixed buffers or straight from the digit table.
 */
#include "common/format.h"

#include <cstdio>

#include "common/hex.h"

namespace kova::common {

std::string hex_number(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

std::string hex_byte(std::uint8_t value) {
    return {kHexDigits[value >> 4], kHexDigits[value & 0x0F]};
}

std::string code_list(const std::array<std::uint8_t, 8>& codes) {
    std::string text;
    // The comma goes in front of each code but the first, which finds text still empty, so none
    // trails.
    for (const std::uint8_t code : codes) text += (text.empty() ? "" : ",") + hex_byte(code);
    return text;
}

std::string fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace kova::common

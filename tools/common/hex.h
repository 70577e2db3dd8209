// Hex digits as every text the tools read or write spells them: either case in, upper
// case out.
#pragma once

namespace kova::common {

inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// The digit's value, or -1 when c is no hex digit.
constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace kova::common

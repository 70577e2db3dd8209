#include "text/hex_digits.h"

#include "common/hex.h"

namespace kova::bridge {

std::optional<std::uint32_t> parse_hex(std::string_view digits) {
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        const int v = common::hex_value(c);
        if (v < 0) return std::nullopt;
        value = value << 4 | static_cast<std::uint32_t>(v);
    }
    return value;
}

std::string hex_digits(std::uint32_t value, int width) {
    std::string text(static_cast<std::size_t>(width), '0');
    for (int i = width - 1; i >= 0; --i, value >>= 4) {
        text[static_cast<std::size_t>(i)] = common::kHexDigits[value & 0xF];
    }
    return text;
}

}  // namespace kova::bridge

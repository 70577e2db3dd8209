/*
 * Reads digits from left to right and checks the limit before each step, so the value cannot
 * overflow.
 */
#include "common/numbers.h"

#include "common/hex.h"

namespace kova::common {

std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t max) {
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        const int read = hex_value(c);
        if (read < 0 || read >= static_cast<int>(base)) return std::nullopt;
        const auto digit = static_cast<unsigned>(read);
        // With max 255, "256" stops at the 6: 25 > (255 - 6) / 10 = 24.
        if (digit > max || value > (max - digit) / base) return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

}  // namespace kova::common

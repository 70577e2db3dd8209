#include "image/record_text.h"

#include <string>

#include "image/image.h"

namespace kova::flash {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The text quoted, with control and non-ASCII bytes as \xNN.
std::string shown(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) {
            out += c;
        } else {
            static const char kDigits[] = "0123456789ABCDEF";
            out += {'\\', 'x', kDigits[u >> 4], kDigits[u & 15]};
        }
    }
    return out + "'";
}

}  // namespace

bool LineReader::next(TextLine& line) {
    if (done_) return false;
    const std::size_t end = rest_.find('\n');
    std::string_view text = rest_.substr(0, end);
    if (end == std::string_view::npos) {
        done_ = true;
        rest_ = {};
    } else {
        rest_.remove_prefix(end + 1);
    }
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    line = {++number_, text};
    return true;
}

std::vector<std::uint8_t> hex_bytes(std::string_view digits, std::size_t line) {
    if (digits.size() % 2 != 0) throw ImageError(line, "odd number of hex digits");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = hex_value(digits[i]);
        const int low = hex_value(digits[i + 1]);
        if (high < 0 || low < 0)
            throw ImageError(line, shown(digits.substr(i, 2)) + " is not a hex byte");
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

std::uint32_t big_endian(const std::vector<std::uint8_t>& bytes, std::size_t first,
                         std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = value << 8 | bytes[first + i];
    return value;
}

}  // namespace kova::flash

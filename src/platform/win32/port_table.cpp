#include "platform/win32/port_table.h"

#include <algorithm>
#include <limits>
#include <string_view>

namespace kova::platform::win32 {
namespace {

constexpr std::uint32_t kNameUnits = 256;
constexpr std::uint32_t kDataBytes = 512;
constexpr std::size_t kDataUnits = kDataBytes / sizeof(char16_t);
constexpr std::size_t kSkipped = 3;  // "COM", whatever the three characters are

// The value's own text: up to its terminator or the end of what was stored, and never
// past the buffer, whatever size the key reports.
std::u16string_view text_of(const char16_t* data, std::uint32_t data_bytes) {
    const std::size_t units = std::min<std::size_t>(data_bytes / sizeof(char16_t), kDataUnits);
    return {data, static_cast<std::size_t>(std::find(data, data + units, u'\0') - data)};
}

bool is_space(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// White space, an optional sign, then decimal digits up to the first other character;
// 0 without digits. Saturates at the 32-bit limits instead of wrapping.
std::int32_t to_int(std::u16string_view s) {
    std::size_t i = 0;
    while (i < s.size() && is_space(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
    const std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + negative;
    std::int64_t value = 0;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
        value = std::min(value * 10 + (s[i] - u'0'), limit);
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

std::int32_t port_number(std::u16string_view text) {
    return to_int(text.substr(std::min(text.size(), kSkipped)));
}

}  // namespace

std::uint32_t EnumPortNumbers(PortTable& table, std::int32_t* numbers, std::uint32_t capacity) {
    const std::unique_ptr<PortTableKey> key = table.open();
    if (!key) return 0;
    char16_t name[kNameUnits];
    char16_t data[kDataUnits] = {};
    std::uint32_t found = 0;
    for (std::uint32_t index = 0; index < kMaxPortValues; ++index) {
        std::uint32_t name_units = kNameUnits;
        std::uint32_t data_bytes = kDataBytes;
        // A value that cannot be read, too long ones included, ends the pass.
        if (key->enum_value(index, name, name_units, reinterpret_cast<std::uint8_t*>(data),
                            data_bytes) != 0) {
            break;
        }
        const std::u16string_view text = text_of(data, data_bytes);
        if (text.empty()) continue;
        if (found < capacity) numbers[found] = port_number(text);
        ++found;
    }
    return found;
}

}  // namespace kova::platform::win32

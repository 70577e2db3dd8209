// Port discovery in two passes over the table of serial ports: one counts the ports,
// the next takes their numbers, and only ports that both passes saw are listed.
#include "serial/port_scan.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <string_view>

#include "platform/platform.h"

namespace kova::serial {
namespace {

constexpr std::uint32_t kNameUnits = 256;
constexpr std::uint32_t kDataBytes = 512;
constexpr std::size_t kDataUnits = kDataBytes / sizeof(char16_t);
constexpr std::size_t kSkipped = 3;  // "COM", whatever the three characters are

// The value's own text: up to its terminator or the end of what was stored, and never
// past the buffer, whatever size the table reports.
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

std::uint32_t EnumPortNumbers(platform::PortRegistry& registry, std::int32_t* numbers,
                              std::uint32_t capacity) {
    const std::unique_ptr<platform::PortRegistryKey> key = registry.open();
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
        if (numbers && found < capacity) numbers[found] = port_number(text);
        ++found;
    }
    return found;
}

std::int32_t ScanDevice(platform::PortRegistry& registry, void* area) {
    const std::uint32_t count = EnumPortNumbers(registry, nullptr, 0);
    if (!area || count == 0) return static_cast<std::int32_t>(count);
    const std::unique_ptr<std::int32_t[]> numbers(new (std::nothrow) std::int32_t[count]);
    if (!numbers) return 0;
    // Ports removed between the passes leave no slot; ports added find no room.
    const std::uint32_t listed = std::min(count, EnumPortNumbers(registry, numbers.get(), count));
    auto* slots = static_cast<char*>(area);
    for (std::uint32_t i = 0; i < listed; ++i) {
        std::snprintf(slots + std::size_t{kPortSlotSize} * i, kPortSlotSize, "COM%d",
                      static_cast<int>(numbers[i]));
    }
    return static_cast<std::int32_t>(listed);
}

std::int32_t ScanDevice(void* area) {
    return ScanDevice(platform::system_port_registry(), area);
}

}  // namespace kova::serial

// Numbers on the command line: decimal, or hex after 0x. A leading zero is still
// decimal, never octal.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kova::common {

// The value of text, or nothing when text is not a number or exceeds max.
std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t max);

}  // namespace kova::common

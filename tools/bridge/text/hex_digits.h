// Hex digits as both protocols write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kova::bridge {

// The value of 1 to 8 hex digits, either case; nothing for anything else.
std::optional<std::uint32_t> parse_hex(std::string_view digits);

// value in exactly width upper-case digits (the low ones).
std::string hex_digits(std::uint32_t value, int width);

}  // namespace kova::bridge

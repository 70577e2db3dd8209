// Numbers as the tools' messages and records write them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kova::common {

// "0x" and at least eight upper-case digits: addresses, sizes and the node's words.
std::string hex_number(std::uint64_t value);

// Two upper-case digits.
std::string hex_byte(std::uint8_t value);

// The eight command codes as the tools' options take them: "01,02,03,04,05,06,0E,0F".
std::string code_list(const std::array<std::uint8_t, 8>& codes);

// value with decimals digits after the point.
std::string fixed(double value, int decimals);

}  // namespace kova::common

// What the two text formats share: numbered lines and records of hex byte pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kova::flash {

struct TextLine {
    std::size_t number = 0;  // from 1
    std::string_view text;   // without the line end and trailing blanks
};

// Splits text at '\n'; a '\r' before it and trailing spaces or tabs are dropped.
class LineReader {
  public:
    explicit LineReader(std::string_view text) : rest_(text) {}
    bool next(TextLine& line);

  private:
    std::string_view rest_;
    std::size_t number_ = 0;
    bool done_ = false;
};

// The bytes spelt by pairs of hex digits; throws ImageError naming line.
std::vector<std::uint8_t> hex_bytes(std::string_view digits, std::size_t line);

// Big-endian number in bytes [first, first + count).
std::uint32_t big_endian(const std::vector<std::uint8_t>& bytes, std::size_t first,
                         std::size_t count);

}  // namespace kova::flash

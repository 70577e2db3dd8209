// A firmware image as the flasher sends it: segments of bytes at their addresses,
// sorted, never overlapping, with a gap between any two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kova::flash {

struct Segment {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> bytes;

    bool operator==(const Segment&) const = default;
};

struct Image {
    std::vector<Segment> segments;
    std::optional<std::uint32_t> start;  // execution start address, where the file gives one

    std::size_t size() const;
};

// A file that is not a valid image; line is 0 where no single line is at fault.
class ImageError : public std::runtime_error {
  public:
    ImageError(std::size_t line, const std::string& message);
    std::size_t line() const { return line_; }

  private:
    std::size_t line_;
};

// Collects data records in file order and makes the image out of them.
class SegmentBuilder {
  public:
    // address may lie beyond 32 bits here: the check names the record's line.
    void add(std::uint64_t address, const std::uint8_t* bytes, std::size_t count, std::size_t line);
    // Sorts and merges contiguous runs; throws on overlapping records.
    std::vector<Segment> finish();

  private:
    struct Piece {
        std::uint64_t address;
        std::size_t offset;  // into pool_
        std::size_t count;
        std::size_t line;
    };
    std::vector<Piece> pieces_;
    std::vector<std::uint8_t> pool_;
};

}  // namespace kova::flash

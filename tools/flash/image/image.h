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

// Where a reader puts the data records it finds, in file order.
class DataSink {
  public:
    virtual ~DataSink() = default;
    // address may lie beyond 32 bits here: the check names the record's line.
    virtual void add(std::uint64_t address, const std::uint8_t* bytes, std::size_t count,
                     std::size_t line) = 0;
};

// Two records write the same byte; the builder knows the address, not the lines.
struct DataOverlap {
    std::uint64_t address;
};

// Collects data records in file order and makes the image out of them. Memory stays
// near the data's own size: records that continue the one before are joined at once,
// and records in any other order are sorted and joined whenever many have gathered.
class SegmentBuilder final : public DataSink {
  public:
    void add(std::uint64_t address, const std::uint8_t* bytes, std::size_t count,
             std::size_t line) override;
    // Sorts and merges contiguous runs; throws DataOverlap on overlapping records, and
    // ImageError when the data lies in too many separate pieces.
    std::vector<Segment> finish();

    // Far more separate pieces than any node's image has; each costs memory of its own.
    static constexpr std::size_t kMaxSegments = 65536;

  private:
    struct Piece {
        std::uint32_t address;
        std::uint32_t count;
        std::uint32_t offset;  // into pool_
    };
    bool sort_pieces();
    template <typename Take>
    void for_each_run(Take&& take) const;
    void compact();
    static void check_count(std::size_t segments);

    std::vector<Piece> pieces_;
    std::vector<std::uint8_t> pool_;
    std::optional<std::uint64_t> overlap_;  // once found, the data is no longer kept
};

// Finds the first two records, in file order, that both write the byte at address.
class OverlapFinder final : public DataSink {
  public:
    explicit OverlapFinder(std::uint64_t address) : address_(address) {}
    // Throws the ImageError that names both lines once the second record comes.
    void add(std::uint64_t address, const std::uint8_t* bytes, std::size_t count,
             std::size_t line) override;

  private:
    std::uint64_t address_;
    std::size_t first_line_ = 0;
};

}  // namespace kova::flash

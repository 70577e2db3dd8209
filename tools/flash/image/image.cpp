#include "image/image.h"

#include <algorithm>
#include <cstring>

#include "common/format.h"

namespace kova::flash {
namespace {

constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;

std::string with_line(std::size_t line, const std::string& message) {
    return line == 0 ? message : "line " + std::to_string(line) + ": " + message;
}

void check_range(std::uint64_t address, std::size_t count, std::size_t line) {
    if (address + count > kAddressSpace) {
        throw ImageError(line, "data at " + common::hex_number(address) +
                                   " runs beyond the 32-bit address space");
    }
}

}  // namespace

std::size_t Image::size() const {
    std::size_t total = 0;
    for (const Segment& s : segments) total += s.bytes.size();
    return total;
}

ImageError::ImageError(std::size_t line, const std::string& message)
    : std::runtime_error(with_line(line, message)), line_(line) {}

void SegmentBuilder::add(std::uint64_t address, const std::uint8_t* bytes, std::size_t count,
                         std::size_t line) {
    if (count == 0) return;
    check_range(address, count, line);
    if (overlap_) return;
    const auto at = static_cast<std::uint32_t>(address);
    const auto n = static_cast<std::uint32_t>(count);
    const auto offset = static_cast<std::uint32_t>(pool_.size());
    pool_.insert(pool_.end(), bytes, bytes + count);
    // The common case: the record continues the one before, in the file and in memory.
    if (!pieces_.empty()) {
        Piece& last = pieces_.back();
        if (std::uint64_t{last.address} + last.count == at && last.offset + last.count == offset) {
            last.count += n;
            return;
        }
    }
    pieces_.push_back({at, n, offset});
    if (pieces_.size() >= 2 * kMaxSegments) compact();
}

// Sorts the pieces by address; false, with the data dropped, when two overlap.
bool SegmentBuilder::sort_pieces() {
    std::stable_sort(pieces_.begin(), pieces_.end(),
                     [](const Piece& a, const Piece& b) { return a.address < b.address; });
    for (std::size_t i = 1; i < pieces_.size(); ++i) {
        const Piece& before = pieces_[i - 1];
        if (pieces_[i].address < std::uint64_t{before.address} + before.count) {
            overlap_ = pieces_[i].address;
            pieces_ = {};
            pool_ = {};
            return false;
        }
    }
    return true;
}

// Calls take(address, bytes) for each run of contiguous pieces, in address order, with
// the run's bytes joined; the pieces must be sorted.
template <typename Take>
void SegmentBuilder::for_each_run(Take&& take) const {
    for (std::size_t i = 0; i < pieces_.size();) {
        std::size_t end = i + 1;
        std::size_t total = pieces_[i].count;
        while (end < pieces_.size() &&
               std::uint64_t{pieces_[end - 1].address} + pieces_[end - 1].count ==
                   pieces_[end].address) {
            total += pieces_[end++].count;
        }
        std::vector<std::uint8_t> bytes;
        bytes.reserve(total);
        for (; i < end; ++i) {
            const auto* first = pool_.data() + pieces_[i].offset;
            bytes.insert(bytes.end(), first, first + pieces_[i].count);
        }
        take(pieces_[end - 1].address + pieces_[end - 1].count - total, std::move(bytes));
    }
}

// Rewrites the pool in address order, each run of contiguous pieces as one piece.
void SegmentBuilder::compact() {
    if (!sort_pieces()) return;
    std::vector<std::uint8_t> pool;
    pool.reserve(pool_.size());
    std::vector<Piece> runs;
    for_each_run([&](std::uint32_t address, std::vector<std::uint8_t> bytes) {
        runs.push_back({address, static_cast<std::uint32_t>(bytes.size()),
                        static_cast<std::uint32_t>(pool.size())});
        pool.insert(pool.end(), bytes.begin(), bytes.end());
    });
    pool_ = std::move(pool);
    pieces_ = std::move(runs);
    check_count(pieces_.size());
}

void SegmentBuilder::check_count(std::size_t segments) {
    if (segments > kMaxSegments) {
        throw ImageError(
            0, "the data lies in more than " + std::to_string(kMaxSegments) + " separate pieces");
    }
}

std::vector<Segment> SegmentBuilder::finish() {
    if (!overlap_ && sort_pieces()) {
        std::vector<Segment> segments;
        // One piece that fills the whole pool, the usual image: no copy.
        if (pieces_.size() == 1 && pieces_[0].count == pool_.size()) {
            segments.push_back({pieces_[0].address, std::move(pool_)});
        } else {
            for_each_run([&](std::uint32_t address, std::vector<std::uint8_t> bytes) {
                segments.push_back({address, std::move(bytes)});
            });
        }
        pieces_ = {};
        pool_ = {};
        check_count(segments.size());
        return segments;
    }
    throw DataOverlap{*overlap_};
}

void OverlapFinder::add(std::uint64_t address, const std::uint8_t*, std::size_t count,
                        std::size_t line) {
    if (count == 0) return;
    check_range(address, count, line);
    if (address_ < address || address_ >= address + count) return;
    if (first_line_ == 0) {
        first_line_ = line;
        return;
    }
    throw ImageError(line, "data at " + common::hex_number(address) +
                               " overlaps the data of line " + std::to_string(first_line_));
}

}  // namespace kova::flash

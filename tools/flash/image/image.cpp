#include "image/image.h"

#include <algorithm>
#include <cstdio>

namespace kova::flash {
namespace {

constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;

std::string hex32(std::uint64_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

std::string with_line(std::size_t line, const std::string& message) {
    return line == 0 ? message : "line " + std::to_string(line) + ": " + message;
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
    if (address + count > kAddressSpace) {
        throw ImageError(line,
                         "data at " + hex32(address) + " runs beyond the 32-bit address space");
    }
    pieces_.push_back({address, pool_.size(), count, line});
    pool_.insert(pool_.end(), bytes, bytes + count);
}

std::vector<Segment> SegmentBuilder::finish() {
    std::stable_sort(pieces_.begin(), pieces_.end(),
                     [](const Piece& a, const Piece& b) { return a.address < b.address; });
    std::vector<Segment> segments;
    const Piece* previous = nullptr;
    for (const Piece& p : pieces_) {
        const auto* first = pool_.data() + p.offset;
        if (previous != nullptr && p.address < previous->address + previous->count) {
            const Piece& later = p.line > previous->line ? p : *previous;
            const Piece& earlier = p.line > previous->line ? *previous : p;
            throw ImageError(later.line, "data at " + hex32(later.address) +
                                             " overlaps the data of line " +
                                             std::to_string(earlier.line));
        }
        if (previous != nullptr && p.address == previous->address + previous->count) {
            segments.back().bytes.insert(segments.back().bytes.end(), first, first + p.count);
        } else {
            segments.push_back({static_cast<std::uint32_t>(p.address), {first, first + p.count}});
        }
        previous = &p;
    }
    pieces_.clear();
    pool_.clear();
    return segments;
}

}  // namespace kova::flash

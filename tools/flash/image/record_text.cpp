#include "image/record_text.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/hex.h"
#include "image/image.h"

namespace kova::flash {
namespace {

// The text quoted, with control and non-ASCII bytes as \xNN.
std::string shown(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) {
            out += c;
        } else {
            out += {'\\', 'x', common::kHexDigits[u >> 4], common::kHexDigits[u & 15]};
        }
    }
    return out + "'";
}

}  // namespace

bool LineReader::fill() {
    in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    begin_ = 0;
    end_ = static_cast<std::size_t>(in_.gcount());
    if (!started_) {
        started_ = true;
        if (end_ >= 3 && std::string_view(buffer_.data(), 3) == "\xEF\xBB\xBF") begin_ = 3;
    }
    return begin_ < end_;
}

bool LineReader::next(TextLine& line) {
    if (done_) return false;
    text_.clear();
    bool blank_tail_only = false;  // past kMaxLine: only blanks may follow
    for (;;) {
        if (begin_ == end_ && !fill()) {
            done_ = true;
            break;
        }
        const char* first = buffer_.data() + begin_;
        const char* stop = static_cast<const char*>(std::memchr(first, '\n', end_ - begin_));
        const std::size_t n = stop ? static_cast<std::size_t>(stop - first) : end_ - begin_;
        const std::size_t keep = std::min(n, kMaxLine - text_.size());
        text_.append(first, keep);
        for (std::size_t i = keep; i < n; ++i) {
            if (first[i] != ' ' && first[i] != '\t' && first[i] != '\r') blank_tail_only = true;
        }
        begin_ += n + (stop ? 1 : 0);
        if (stop) break;
    }
    ++number_;
    if (blank_tail_only) throw ImageError(number_, "the line is longer than any record");
    std::string_view text = text_;
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    line = {number_, text};
    return true;
}

Image read_text_image(std::istream& in, RecordReader reader) {
    const std::istream::pos_type start = in.tellg();
    try {
        SegmentBuilder builder;
        Image image;
        reader(in, builder, image);
        image.segments = builder.finish();
        return image;
    } catch (const DataOverlap& overlap) {
        in.clear();
        in.seekg(start);
        OverlapFinder finder(overlap.address);
        Image ignored;
        reader(in, finder, ignored);
        throw ImageError(0, "overlapping data records");  // the finder names them first
    }
}

std::vector<std::uint8_t> hex_bytes(std::string_view digits, std::size_t line) {
    if (digits.size() % 2 != 0) throw ImageError(line, "odd number of hex digits");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = common::hex_value(digits[i]);
        const int low = common::hex_value(digits[i + 1]);
        if (high < 0 || low < 0)
            throw ImageError(line, shown(digits.substr(i, 2)) + " is not a hex byte");
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

std::uint32_t big_endian(const std::vector<std::uint8_t>& bytes, std::size_t first,
                         std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = value << 8 | bytes[first + i];
    return value;
}

}  // namespace kova::flash

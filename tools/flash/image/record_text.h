// What the two text formats share: numbered lines and records of hex byte pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "image/image.h"

namespace kova::flash {

struct TextLine {
    std::size_t number = 0;  // from 1
    std::string_view text;   // without the line end and trailing blanks
};

// Reads text line by line, split at '\n'; a '\r' before it and trailing spaces or tabs
// are dropped, and so is a UTF-8 byte-order mark at the very start. It holds one
// buffer of the file and one line, never the whole file.
class LineReader {
  public:
    explicit LineReader(std::istream& in) : in_(in) {}
    // The line's text stays valid until the next call; throws ImageError for a line
    // longer than any record.
    bool next(TextLine& line);

    // Longer than any record of either format, with room for blanks.
    static constexpr std::size_t kMaxLine = 1024;

  private:
    bool fill();

    std::istream& in_;
    std::vector<char> buffer_ = std::vector<char>(64 * 1024);
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::string text_;
    std::size_t number_ = 0;
    bool started_ = false;
    bool done_ = false;
};

// Gives take each line that holds text, in order, until take says the line closed the
// file; text after that is an error with the message after_end. The number of the last
// line that held text (0 for none).
template <typename Take>
std::size_t each_record_line(std::istream& in, const char* after_end, Take take) {
    LineReader lines(in);
    std::size_t last = 0;
    bool closed = false;
    for (TextLine line; lines.next(line);) {
        if (line.text.empty()) continue;
        if (closed) throw ImageError(line.number, after_end);
        last = line.number;
        closed = take(line);
    }
    return last;
}

// Reads every record of a text image: the reader gives the data records to the sink and
// the start address to the image.
using RecordReader = void (*)(std::istream& in, DataSink& sink, Image& image);

// The image of a text file. When two records overlap, reads the file a second time to
// name both lines.
Image read_text_image(std::istream& in, RecordReader reader);

// The bytes spelt by pairs of hex digits; throws ImageError naming line.
std::vector<std::uint8_t> hex_bytes(std::string_view digits, std::size_t line);

// Big-endian number in bytes [first, first + count).
std::uint32_t big_endian(const std::vector<std::uint8_t>& bytes, std::size_t first,
                         std::size_t count);

}  // namespace kova::flash

#include "image/intel_hex.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "common/format.h"
#include "image/record_text.h"

namespace kova::flash {
namespace {

enum RecordType : std::uint8_t {
    kData = 0x00,
    kEndOfFile = 0x01,
    kSegmentBase = 0x02,
    kSegmentStart = 0x03,
    kLinearBase = 0x04,
    kLinearStart = 0x05,
};

struct Record {
    std::uint8_t type;
    std::uint16_t offset;
    std::vector<std::uint8_t> bytes;  // count, offset, type, data, checksum
    std::size_t line;

    std::size_t size() const { return bytes[0]; }
    const std::uint8_t* data() const { return bytes.data() + 4; }
};

Record parse_record(const TextLine& line) {
    if (line.text.front() != ':') throw ImageError(line.number, "a record must start with ':'");
    std::vector<std::uint8_t> bytes = hex_bytes(line.text.substr(1), line.number);
    if (bytes.size() < 5 || bytes.size() != std::size_t{bytes[0]} + 5) {
        throw ImageError(line.number, "record length does not match its byte count");
    }
    std::uint8_t sum = 0;
    for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
    if (sum != 0) throw ImageError(line.number, "bad checksum");
    const auto offset = static_cast<std::uint16_t>(big_endian(bytes, 1, 2));
    return {bytes[3], offset, std::move(bytes), line.number};
}

void expect_size(const Record& r, std::size_t size, const char* what) {
    if (r.size() != size) {
        throw ImageError(
            r.line, std::string(what) + " record must hold " + std::to_string(size) + " bytes");
    }
}

std::uint32_t value_of(const Record& r) {
    return big_endian(r.bytes, 4, r.size());
}

// Every record in file order: data to the sink, the start address to the image.
void read_records(std::istream& in, DataSink& sink, Image& image) {
    std::uint64_t base = 0;
    bool ended = false;
    const std::size_t last =
        each_record_line(in, "text after the end-of-file record", [&](const TextLine& line) {
            const Record r = parse_record(line);
            switch (r.type) {
                case kData:
                    sink.add(base + r.offset, r.data(), r.size(), r.line);
                    break;
                case kEndOfFile:
                    expect_size(r, 0, "an end-of-file");
                    ended = true;
                    break;
                case kSegmentBase:
                    expect_size(r, 2, "an extended segment address");
                    base = std::uint64_t{value_of(r)} << 4;
                    break;
                case kLinearBase:
                    expect_size(r, 2, "an extended linear address");
                    base = std::uint64_t{value_of(r)} << 16;
                    break;
                case kSegmentStart:
                    expect_size(r, 4, "a start segment address");
                    image.start = (value_of(r) >> 16 << 4) + (value_of(r) & 0xFFFF);
                    break;
                case kLinearStart:
                    expect_size(r, 4, "a start linear address");
                    image.start = value_of(r);
                    break;
                default:
                    throw ImageError(r.line, "unknown record type " + common::hex_byte(r.type));
            }
            return ended;
        });
    if (!ended)
        throw ImageError(0, "no end-of-file record after line " + std::to_string(last) +
                                ": the file is cut short");
}

}  // namespace

Image read_intel_hex(std::istream& in) {
    return read_text_image(in, &read_records);
}

Image read_intel_hex(std::string_view text) {
    std::istringstream in{std::string(text)};
    return read_intel_hex(in);
}

}  // namespace kova::flash

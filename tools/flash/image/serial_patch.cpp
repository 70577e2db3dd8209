#include "image/serial_patch.h"

#include "common/format.h"
#include "common/numbers.h"

namespace kova::flash {
namespace {

constexpr unsigned kMaxDigits = 20;  // 2^64 has 20 digits

// The first byte in [begin, end) that a segment carries.
std::optional<std::uint64_t> first_carried(const Image& image, std::uint64_t begin,
                                           std::uint64_t end) {
    for (const Segment& s : image.segments) {
        const std::uint64_t from = std::max<std::uint64_t>(s.address, begin);
        const std::uint64_t to = std::min<std::uint64_t>(s.address + s.bytes.size(), end);
        if (from < to) return from;
    }
    return std::nullopt;
}

}  // namespace

std::optional<SerialOptions> parse_serial_format(const std::string& text) {
    SerialOptions serial;
    serial.format_text = text;
    if (text == "u32le" || text == "u32be") {
        serial.format = text == "u32le" ? SerialFormat::kU32le : SerialFormat::kU32be;
        return serial;
    }
    if (!text.starts_with("ascii:")) return std::nullopt;
    const auto width = common::parse_number(text.substr(6), kMaxDigits);
    if (!width || *width == 0 || text.substr(6).starts_with("0x")) return std::nullopt;
    serial.format = SerialFormat::kAscii;
    serial.width = static_cast<unsigned>(*width);
    return serial;
}

std::uint64_t serial_limit(const SerialOptions& serial) {
    if (serial.format != SerialFormat::kAscii) return UINT32_MAX;
    if (serial.width >= kMaxDigits) return UINT64_MAX;
    std::uint64_t limit = 1;
    for (unsigned i = 0; i < serial.width; ++i) limit *= 10;
    return limit - 1;
}

std::vector<std::uint8_t> serial_bytes(const SerialOptions& serial, std::uint64_t number) {
    std::vector<std::uint8_t> bytes(serial.width);
    for (unsigned i = 0; i < serial.width; ++i) {
        switch (serial.format) {
            case SerialFormat::kU32le:
                bytes[i] = static_cast<std::uint8_t>(number >> (8 * i));
                break;
            case SerialFormat::kU32be:
                bytes[serial.width - 1 - i] = static_cast<std::uint8_t>(number >> (8 * i));
                break;
            case SerialFormat::kAscii:
                bytes[serial.width - 1 - i] = static_cast<std::uint8_t>('0' + number % 10);
                number /= 10;
                break;
        }
    }
    return bytes;
}

std::optional<std::string> serial_misplaced(const Image& image, const SerialOptions& serial) {
    if (image.segments.empty()) return "the image holds no bytes";
    const std::uint64_t begin = serial.address;
    const std::uint64_t end = begin + serial.width;
    const std::uint64_t first = image.segments.front().address;
    const Segment& last = image.segments.back();
    const std::uint64_t after = last.address + std::uint64_t{last.bytes.size()};
    const std::string place =
        std::to_string(serial.width) + " bytes at " + common::hex_number(begin);
    if (begin < first || end > after) {
        return "its " + place + " are not all within the image's span, " +
               common::hex_number(first) + " to " + common::hex_number(after - 1);
    }
    if (serial.over_data) return std::nullopt;
    if (const auto carried = first_carried(image, begin, end)) {
        return "its " + place + " overlap the image's data at " + common::hex_number(*carried) +
               " (give --serial-over-data to write the number over it)";
    }
    return std::nullopt;
}

Image with_serial(const Image& image, std::uint32_t address,
                  const std::vector<std::uint8_t>& bytes) {
    Image patched = image;
    std::vector<bool> placed(bytes.size(), false);
    for (Segment& s : patched.segments) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const std::uint64_t at = std::uint64_t{address} + i;
            if (at < s.address || at >= s.address + std::uint64_t{s.bytes.size()}) continue;
            s.bytes[at - s.address] = bytes[i];
            placed[i] = true;
        }
    }
    // Bytes in a gap join whichever neighbours they touch.
    SegmentBuilder builder;
    for (const Segment& s : patched.segments)
        builder.add(s.address, s.bytes.data(), s.bytes.size(), 0);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (!placed[i]) builder.add(std::uint64_t{address} + i, &bytes[i], 1, 0);
    }
    patched.segments = builder.finish();
    return patched;
}

}  // namespace kova::flash

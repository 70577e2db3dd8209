// Any file into the flasher's image readers (Intel HEX, S-record, ELF, raw binary): a
// file is either refused with an ImageError or read into a well-formed image (sorted
// segments with gaps, inside the 32-bit space, no more bytes than the file spells), and
// that image written out again as Intel HEX and as S-records reads back the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "image/image_file.h"
#include "image/intel_hex.h"
#include "image/srecord.h"

namespace {

using kova::flash::Image;
using kova::flash::ImageError;
using kova::flash::ImageFormat;
using kova::flash::ImageSource;
using kova::flash::Segment;

constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;
constexpr std::size_t kRecordBytes = 32;

void require(bool ok) {
    if (!ok) std::abort();
}

void put_hex(std::string& out, std::uint8_t b) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
}

void put_be(std::string& bytes, std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bytes += static_cast<char>(value >> (8 * i));
}

// One text record: prefix, the bytes as hex pairs with the checksum after them.
void put_record(std::string& out, std::string_view prefix, const std::string& bytes,
                bool ones_complement) {
    std::uint8_t sum = 0;
    out += prefix;
    for (char c : bytes) {
        put_hex(out, static_cast<std::uint8_t>(c));
        sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    }
    put_hex(out, static_cast<std::uint8_t>(ones_complement ? ~sum : -sum));
    out += '\n';
}

void put_hex_record(std::string& out, std::uint8_t type, std::uint16_t offset,
                    const std::string& data) {
    std::string bytes(1, static_cast<char>(data.size()));
    put_be(bytes, offset, 2);
    bytes += static_cast<char>(type);
    put_record(out, ":", bytes + data, false);
}

std::string chunk_of(const Segment& s, std::size_t at, std::size_t n) {
    return {reinterpret_cast<const char*>(s.bytes.data()) + at, n};
}

std::string as_intel_hex(const Image& image) {
    std::string out;
    std::uint32_t upper = 0;
    for (const Segment& s : image.segments) {
        for (std::size_t at = 0; at < s.bytes.size();) {
            const std::uint32_t address = s.address + static_cast<std::uint32_t>(at);
            if (address >> 16 != upper) {
                upper = address >> 16;
                std::string base;
                put_be(base, upper, 2);
                put_hex_record(out, 0x04, 0, base);
            }
            const std::size_t room = 0x10000 - (address & 0xFFFF);
            const std::size_t n = std::min({kRecordBytes, s.bytes.size() - at, room});
            put_hex_record(out, 0x00, static_cast<std::uint16_t>(address), chunk_of(s, at, n));
            at += n;
        }
    }
    if (image.start) {
        std::string start;
        put_be(start, *image.start, 4);
        put_hex_record(out, 0x05, 0, start);
    }
    put_hex_record(out, 0x01, 0, "");
    return out;
}

void put_s3_like(std::string& out, std::string_view prefix, std::uint32_t address,
                 const std::string& data) {
    std::string bytes(1, static_cast<char>(4 + data.size() + 1));
    put_be(bytes, address, 4);
    put_record(out, prefix, bytes + data, true);
}

std::string as_srecord(const Image& image) {
    std::string out;
    for (const Segment& s : image.segments) {
        for (std::size_t at = 0; at < s.bytes.size(); at += kRecordBytes) {
            const std::size_t n = std::min(kRecordBytes, s.bytes.size() - at);
            put_s3_like(out, "S3", s.address + static_cast<std::uint32_t>(at), chunk_of(s, at, n));
        }
    }
    put_s3_like(out, "S7", image.start.value_or(0), "");
    return out;
}

void check_well_formed(const Image& image, std::size_t content_size, ImageFormat format) {
    require(!image.segments.empty());
    std::uint64_t previous_end = 0;
    for (std::size_t i = 0; i < image.segments.size(); ++i) {
        const Segment& s = image.segments[i];
        require(!s.bytes.empty());
        require(i == 0 || s.address > previous_end);  // a gap, else they would be one segment
        previous_end = std::uint64_t{s.address} + s.bytes.size();
        require(previous_end <= kAddressSpace);
    }
    // Text spells every byte with two digits.
    const bool binary = format == ImageFormat::kBinary || format == ImageFormat::kElf;
    const std::size_t per_byte = binary ? 1 : 2;
    require(image.size() * per_byte <= content_size);
}

void check_round_trip(const Image& image) {
    const Image hex = kova::flash::read_intel_hex(as_intel_hex(image));
    require(hex.segments == image.segments && hex.start == image.start);
    const Image srec = kova::flash::read_srecord(as_srecord(image));
    require(srec.segments == image.segments && srec.start == image.start.value_or(0));
}

// The first byte picks how the flasher was asked to read the file (bit 3: as ELF, else
// bits 0 and 1); with a raw binary address (bit 2) the next four bytes give it.
ImageSource source_of(const std::uint8_t*& data, std::size_t& size) {
    ImageSource source;
    if (size == 0) return source;
    const std::uint8_t pick = *data++;
    --size;
    source.format = (pick & 8) ? ImageFormat::kElf : static_cast<ImageFormat>(pick & 3);
    if ((pick & 4) && size >= 4) {
        source.address = std::uint32_t{data[0]} << 24 | std::uint32_t{data[1]} << 16 |
                         std::uint32_t{data[2]} << 8 | data[3];
        data += 4;
        size -= 4;
    }
    return source;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ImageSource source = source_of(data, size);
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    Image image;
    try {
        image = kova::flash::parse_image(source, content);
    } catch (const ImageError&) {
        return 0;
    }
    check_well_formed(image, content.size(), kova::flash::detect_format(source, content));
    check_round_trip(image);
    return 0;
}

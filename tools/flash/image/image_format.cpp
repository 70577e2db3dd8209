#include "image/image_format.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <vector>

#include "image/elf.h"
#include "image/intel_hex.h"
#include "image/srecord.h"

namespace kova::flash {
namespace {

bool opens_intel_hex(const FileHead& head) {
    return head.first == ':';
}

bool opens_srecord(const FileHead& head) {
    return head.first == 'S' && std::isdigit(static_cast<unsigned char>(head.second));
}

bool opens_elf(const FileHead& head) {
    return has_elf_magic(head.magic);
}

Image read_binary(std::istream& in, const ImageSource& source) {
    const std::istream::pos_type start = in.tellg();
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg() - start;
    in.seekg(start);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        throw ImageError(0, "cannot read the file");
    }
    SegmentBuilder builder;
    builder.add(*source.address, bytes.data(), bytes.size(), 0);
    bytes = {};
    Image image;
    image.segments = builder.finish();
    return image;
}

Image read_hex_stream(std::istream& in, const ImageSource&) {
    return read_intel_hex(in);
}

Image read_srecord_stream(std::istream& in, const ImageSource&) {
    return read_srecord(in);
}

// An ELF file is read by offsets, not a line at a time: it is held whole.
Image read_elf_stream(std::istream& in, const ImageSource&) {
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw ImageError(0, "cannot read the file");
    return read_elf(bytes);
}

constexpr ImageFormatRow kFormats[] = {
    {ImageFormat::kBinary, "bin", "raw binary", ".bin", nullptr, read_binary},
    {ImageFormat::kIntelHex, "hex", "Intel HEX", ".hex .ihx .ihex", opens_intel_hex,
     read_hex_stream},
    {ImageFormat::kSrecord, "srec", "S-record", ".srec .s19 .s28 .s37 .mot", opens_srecord,
     read_srecord_stream},
    {ImageFormat::kElf, "elf", "ELF", ".elf .axf", opens_elf, read_elf_stream},
};

bool ends_with(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), text.end() - suffix.size(), [](char s, char t) {
        return s == std::tolower(static_cast<unsigned char>(t));
    });
}

bool has_ending(const ImageFormatRow& row, std::string_view path) {
    for (std::string_view rest = row.endings; !rest.empty();) {
        const std::size_t space = std::min(rest.find(' '), rest.size());
        if (ends_with(path, rest.substr(0, space))) return true;
        rest.remove_prefix(std::min(space + 1, rest.size()));
    }
    return false;
}

// "a, b or c".
std::string listed(const std::vector<std::string_view>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) text += i + 1 == words.size() ? " or " : ", ";
        text += words[i];
    }
    return text;
}

}  // namespace

std::span<const ImageFormatRow> image_formats() {
    return kFormats;
}

const ImageFormatRow& image_format(ImageFormat format) {
    return *std::find_if(std::begin(kFormats), std::end(kFormats),
                         [format](const ImageFormatRow& row) { return row.format == format; });
}

std::optional<ImageFormat> image_format_named(std::string_view name) {
    for (const ImageFormatRow& row : kFormats) {
        if (row.name == name) return row.format;
    }
    return std::nullopt;
}

std::string image_format_names() {
    std::vector<std::string_view> names;
    for (const ImageFormatRow& row : kFormats) names.push_back(row.name);
    return listed(names);
}

std::string sniffed_format_titles() {
    std::vector<std::string_view> titles;
    for (const ImageFormatRow& row : kFormats) {
        if (row.sniff) titles.push_back(row.title);
    }
    return listed(titles);
}

ImageFormat format_by_ending(std::string_view path) {
    for (const ImageFormatRow& row : kFormats) {
        if (has_ending(row, path)) return row.format;
    }
    return ImageFormat::kAuto;
}

ImageFormat format_by_head(const FileHead& head) {
    for (const ImageFormatRow& row : kFormats) {
        if (row.sniff && row.sniff(head)) return row.format;
    }
    return ImageFormat::kAuto;
}

}  // namespace kova::flash

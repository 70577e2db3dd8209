#include "image/image_file.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "image/intel_hex.h"
#include "image/srecord.h"

namespace kova::flash {
namespace {

// Far above any flash a node has; keeps a wrong file from taking all memory.
constexpr std::uintmax_t kMaxFileSize = 256u << 20;

struct Ending {
    const char* suffix;
    ImageFormat format;
};

constexpr Ending kEndings[] = {
    {".hex", ImageFormat::kIntelHex},  {".ihx", ImageFormat::kIntelHex},
    {".ihex", ImageFormat::kIntelHex}, {".srec", ImageFormat::kSrecord},
    {".s19", ImageFormat::kSrecord},   {".s28", ImageFormat::kSrecord},
    {".s37", ImageFormat::kSrecord},   {".mot", ImageFormat::kSrecord},
    {".bin", ImageFormat::kBinary},
};

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool ends_with(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

ImageFormat by_content(std::string_view content) {
    const std::size_t first = content.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return ImageFormat::kAuto;
    if (content[first] == ':') return ImageFormat::kIntelHex;
    if (content[first] == 'S' && first + 1 < content.size() &&
        std::isdigit(static_cast<unsigned char>(content[first + 1]))) {
        return ImageFormat::kSrecord;
    }
    return ImageFormat::kAuto;
}

Image read_binary(std::string_view content, std::uint32_t address) {
    SegmentBuilder builder;
    builder.add(address, reinterpret_cast<const std::uint8_t*>(content.data()), content.size(), 0);
    Image image;
    image.segments = builder.finish();
    return image;
}

}  // namespace

ImageFormat detect_format(const ImageSource& source, std::string_view content) {
    if (source.format != ImageFormat::kAuto) return source.format;
    const std::string name = lower(source.path);
    for (const Ending& e : kEndings) {
        if (ends_with(name, e.suffix)) return e.format;
    }
    if (source.address) return ImageFormat::kBinary;
    return by_content(content);
}

Image parse_image(const ImageSource& source, std::string_view content) {
    const ImageFormat format = detect_format(source, content);
    if (format == ImageFormat::kAuto) {
        throw ImageError(0, "not Intel HEX or S-record; for a raw binary give --address");
    }
    if (format == ImageFormat::kBinary && !source.address) {
        throw ImageError(0, "a raw binary image needs --address");
    }
    if (format != ImageFormat::kBinary && source.address) {
        throw ImageError(0, "--address applies to raw binary images only");
    }
    Image image = format == ImageFormat::kIntelHex  ? read_intel_hex(content)
                  : format == ImageFormat::kSrecord ? read_srecord(content)
                                                    : read_binary(content, *source.address);
    if (image.segments.empty()) throw ImageError(0, "the image holds no data");
    return image;
}

// Standard input, up to one byte more than the largest image, so that more is found out.
std::string read_stdin() {
    std::string content;
    char buffer[1 << 16];
    while (std::cin.read(buffer, sizeof buffer) || std::cin.gcount() > 0) {
        content.append(buffer, static_cast<std::size_t>(std::cin.gcount()));
        if (content.size() > kMaxFileSize) {
            throw ImageError(0, "standard input holds more than 256 MiB, too much for an image");
        }
    }
    if (std::cin.bad()) throw ImageError(0, "cannot read standard input");
    return content;
}

Image load_image(const ImageSource& source) {
    if (source.path == "-") return parse_image(source, read_stdin());
    std::error_code error;
    if (std::filesystem::is_directory(source.path, error)) {
        throw ImageError(0, "is a directory; give an image file");
    }
    std::ifstream file(source.path, std::ios::binary);
    if (!file) throw ImageError(0, "cannot read the file");
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (size < 0) throw ImageError(0, "cannot read the file");
    if (static_cast<std::uintmax_t>(size) > kMaxFileSize) {
        throw ImageError(0, "the file is larger than 256 MiB, too large for an image");
    }
    file.seekg(0, std::ios::beg);
    std::string content(static_cast<std::size_t>(size), '\0');
    if (!file.read(content.data(), size)) throw ImageError(0, "cannot read the file");
    return parse_image(source, content);
}

}  // namespace kova::flash

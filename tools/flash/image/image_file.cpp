#include "image/image_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <vector>

#include "image/elf.h"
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
    {".elf", ImageFormat::kElf},       {".axf", ImageFormat::kElf},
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

// By the ELF magic, else by the first character that is not blank, after a UTF-8
// byte-order mark.
ImageFormat by_content(std::istream& in) {
    char magic[4] = {};
    in.read(magic, sizeof magic);
    if (has_elf_magic(std::string_view(magic, static_cast<std::size_t>(in.gcount())))) {
        return ImageFormat::kElf;
    }
    in.clear();
    in.seekg(-in.gcount(), std::ios::cur);
    char c = 0;
    for (const char mark : {'\xEF', '\xBB', '\xBF'}) {
        if (in.peek() != static_cast<unsigned char>(mark)) break;
        in.get(c);
    }
    while (in.get(c) && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
    }
    if (!in) return ImageFormat::kAuto;
    if (c == ':') return ImageFormat::kIntelHex;
    if (c == 'S' && std::isdigit(in.peek())) return ImageFormat::kSrecord;
    return ImageFormat::kAuto;
}

ImageFormat detect(const ImageSource& source, std::istream& in) {
    if (source.format != ImageFormat::kAuto) return source.format;
    const std::string name = lower(source.path);
    for (const Ending& e : kEndings) {
        if (ends_with(name, e.suffix)) return e.format;
    }
    if (source.address) return ImageFormat::kBinary;
    const std::istream::pos_type start = in.tellg();
    const ImageFormat format = by_content(in);
    in.clear();
    in.seekg(start);
    return format;
}

Image read_binary(std::istream& in, std::uint32_t address) {
    const std::istream::pos_type start = in.tellg();
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg() - start;
    in.seekg(start);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        throw ImageError(0, "cannot read the file");
    }
    SegmentBuilder builder;
    builder.add(address, bytes.data(), bytes.size(), 0);
    bytes = {};
    Image image;
    image.segments = builder.finish();
    return image;
}

// An ELF file is read by offsets, not a line at a time: it is held whole.
std::string read_rest(std::istream& in) {
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw ImageError(0, "cannot read the file");
    return bytes;
}

// The image of a stream that allows seeking back.
Image parse_stream(const ImageSource& source, std::istream& in) {
    const ImageFormat format = detect(source, in);
    if (format == ImageFormat::kAuto) {
        throw ImageError(0, "not Intel HEX, S-record or ELF; for a raw binary give --address");
    }
    if (format == ImageFormat::kBinary && !source.address) {
        throw ImageError(0, "a raw binary image needs --address");
    }
    if (format != ImageFormat::kBinary && source.address) {
        throw ImageError(0, "--address applies to raw binary images only");
    }
    Image image = format == ImageFormat::kIntelHex  ? read_intel_hex(in)
                  : format == ImageFormat::kSrecord ? read_srecord(in)
                  : format == ImageFormat::kElf     ? read_elf(read_rest(in))
                                                    : read_binary(in, *source.address);
    if (image.segments.empty()) throw ImageError(0, "the image holds no data");
    return image;
}

// Standard input, up to one byte more than the largest image, so that more is found out.
// It cannot seek back, so its text is held, unlike a file's.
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

std::string reason(const std::error_code& error) {
    return "cannot read the file: " + error.message();
}

// Only a regular file: a FIFO or a device would block the open or the read, before
// anything is sent and out of reach of Ctrl-C. Standard input ("-") takes a pipe.
std::ifstream open_regular(const std::string& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error) throw ImageError(0, reason(error));
    if (status.type() == std::filesystem::file_type::directory) {
        throw ImageError(0, "is a directory; give an image file");
    }
    if (status.type() != std::filesystem::file_type::regular) {
        throw ImageError(0,
                         "is not a regular file (a pipe, device or socket); give an image "
                         "file, or - to read the image from standard input");
    }
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw ImageError(0, reason(std::error_code(errno ? errno : EIO, std::generic_category())));
    return file;
}

}  // namespace

ImageFormat detect_format(const ImageSource& source, std::string_view content) {
    std::istringstream in{std::string(content)};
    return detect(source, in);
}

Image parse_image(const ImageSource& source, std::string_view content) {
    std::istringstream in{std::string(content)};
    return parse_stream(source, in);
}

std::string read_image_file(const std::string& path) {
    std::ifstream file = open_regular(path);
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (size < 0) throw ImageError(0, "cannot read the file");
    if (static_cast<std::uintmax_t>(size) > kMaxFileSize) {
        throw ImageError(0, "the file is larger than 256 MiB, too large for an image");
    }
    file.seekg(0, std::ios::beg);
    std::string content(static_cast<std::size_t>(size), '\0');
    if (!file.read(content.data(), size)) throw ImageError(0, "cannot read the file");
    return content;
}

// A file is read as it is parsed, a line at a time: its text is never held whole.
Image load_image(const ImageSource& source) {
    if (source.path == "-") {
        std::istringstream in{read_stdin()};
        return parse_stream(source, in);
    }
    std::ifstream file = open_regular(source.path);
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (size < 0) throw ImageError(0, "cannot read the file");
    if (static_cast<std::uintmax_t>(size) > kMaxFileSize) {
        throw ImageError(0, "the file is larger than 256 MiB, too large for an image");
    }
    file.seekg(0, std::ios::beg);
    Image image = parse_stream(source, file);
    if (file.bad()) throw ImageError(0, "cannot read the file");
    return image;
}

}  // namespace kova::flash

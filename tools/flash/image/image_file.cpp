#include "image/image_file.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace kova::flash {
namespace {

// Far above any flash a node has; keeps a wrong file from taking all memory.
constexpr std::uintmax_t kMaxFileSize = 256u << 20;

// The head of the stream, which is left where it was.
FileHead read_head(std::istream& in) {
    const std::istream::pos_type start = in.tellg();
    FileHead head{std::string(4, '\0')};
    in.read(head.magic.data(), static_cast<std::streamsize>(head.magic.size()));
    head.magic.resize(static_cast<std::size_t>(in.gcount()));
    in.clear();
    in.seekg(start);
    char c = 0;
    for (const char mark : {'\xEF', '\xBB', '\xBF'}) {
        if (in.peek() != static_cast<unsigned char>(mark)) break;
        in.get(c);
    }
    while (in.get(c) && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
    }
    if (in) {
        head.first = c;
        const int next = in.peek();
        if (next != std::char_traits<char>::eof()) head.second = static_cast<char>(next);
    }
    in.clear();
    in.seekg(start);
    return head;
}

ImageFormat detect(const ImageSource& source, std::istream& in) {
    if (source.format != ImageFormat::kAuto) return source.format;
    const ImageFormat by_name = format_by_ending(source.path);
    if (by_name != ImageFormat::kAuto) return by_name;
    if (source.address) return ImageFormat::kBinary;
    return format_by_head(read_head(in));
}

// The image of a stream that allows seeking back.
Image parse_stream(const ImageSource& source, std::istream& in) {
    const ImageFormat format = detect(source, in);
    if (format == ImageFormat::kAuto) {
        throw ImageError(0, "not " + sniffed_format_titles() + "; for a raw binary give --address");
    }
    if (format == ImageFormat::kBinary && !source.address) {
        throw ImageError(0, "a raw binary image needs --address");
    }
    if (format != ImageFormat::kBinary && source.address) {
        throw ImageError(0, "--address applies to raw binary images only");
    }
    Image image = image_format(format).read(in, source);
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

// A regular file of at most kMaxFileSize, at its start; size is its size.
std::ifstream open_image(const std::string& path, std::streamoff& size) {
    std::ifstream file = open_regular(path);
    file.seekg(0, std::ios::end);
    size = file.tellg();
    if (size < 0) throw ImageError(0, "cannot read the file");
    if (static_cast<std::uintmax_t>(size) > kMaxFileSize) {
        throw ImageError(0, "the file is larger than 256 MiB, too large for an image");
    }
    file.seekg(0, std::ios::beg);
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
    std::streamoff size = 0;
    std::ifstream file = open_image(path, size);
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
    std::streamoff size = 0;
    std::ifstream file = open_image(source.path, size);
    Image image = parse_stream(source, file);
    if (file.bad()) throw ImageError(0, "cannot read the file");
    return image;
}

}  // namespace kova::flash

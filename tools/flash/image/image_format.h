// The image formats kova-flash reads, one row each: the name --format takes, the
// file name endings, how a file's first bytes tell it, and its reader. Detection,
// the command line and the messages that list formats all read this table.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "image/image.h"

namespace kova::flash {

enum class ImageFormat { kAuto, kBinary, kIntelHex, kSrecord, kElf };

struct ImageSource {
    std::string path;
    ImageFormat format = ImageFormat::kAuto;
    std::optional<std::uint32_t> address;  // where a raw binary goes
};

// What content sniffing looks at: a file's first bytes as they are, and its first
// two characters that are not blank, after a UTF-8 byte-order mark.
struct FileHead {
    std::string magic;  // up to the first four bytes
    char first = 0;     // 0 where the file holds nothing but blanks
    char second = 0;
};

struct ImageFormatRow {
    ImageFormat format;
    std::string_view name;                // as --format takes it
    std::string_view title;               // as messages call it
    std::string_view endings;             // lower case, separated by spaces
    bool (*sniff)(const FileHead& head);  // null: never told by its content
    // The image of the stream, which allows seeking back; throws ImageError.
    Image (*read)(std::istream& in, const ImageSource& source);
};

std::span<const ImageFormatRow> image_formats();
// The row of a format; kAuto, which has none, is not one.
const ImageFormatRow& image_format(ImageFormat format);

// The format --format names; nullopt for a name no row has.
std::optional<ImageFormat> image_format_named(std::string_view name);

// The names --format takes, as a message lists them: "bin, hex, srec or elf".
std::string image_format_names();

// The formats that sniffing finds, by title: "Intel HEX, S-record or ELF".
std::string sniffed_format_titles();

// By the file name's ending, case aside; kAuto for none.
ImageFormat format_by_ending(std::string_view path);

// By the first row whose sniff takes the head; kAuto for none.
ImageFormat format_by_head(const FileHead& head);

}  // namespace kova::flash

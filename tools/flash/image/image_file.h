// Reads an image file in whichever of the four formats it is.
#pragma once

#include <string>
#include <string_view>

#include "image/image.h"
#include "image/image_format.h"

namespace kova::flash {

// The format of a file: as asked, else by the file name's ending, else by its
// first bytes; kAuto when none of these tells.
ImageFormat detect_format(const ImageSource& source, std::string_view content);

// The image of the bytes of a file; throws ImageError (line 0 for faults of the
// whole file). An image without data is an error.
Image parse_image(const ImageSource& source, std::string_view content);

// The bytes of an image file, whole, for a caller that must know them exactly (a gang
// hands its boards the same image); throws ImageError as load_image does.
std::string read_image_file(const std::string& path);

// Reads the file (standard input for the path "-") and parses it; throws ImageError,
// also when it cannot be read.
Image load_image(const ImageSource& source);

}  // namespace kova::flash

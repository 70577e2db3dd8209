// The copy of the image that goes to a board: its serial number written in, where
// --serial-at asks for one.
#pragma once

#include "image/image.h"

namespace kova::flash {

struct FlashCommand;

// image itself without --serial-at. Throws ToolError (kExitUsage) when the number's
// bytes do not belong where they are asked for: before anything is sent.
Image board_image(const Image& image, const FlashCommand& command);

}  // namespace kova::flash

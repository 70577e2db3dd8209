// Whether an image fits a node's flash, checked before the erase: the size comes
// from the node's check reply, the base from the user where known. Without a base
// only the image's span (first to last byte, gaps included) is held against the size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "image/image.h"

namespace kova::flash {

// Nothing when image fits; else what does not fit, as part of a sentence.
std::optional<std::string> misfit(const Image& image, std::uint32_t flash_size,
                                  std::optional<std::uint32_t> flash_base);

}  // namespace kova::flash

// An image cut into the blocks that go to the node one write each: every segment
// from its own address, in blocks of the chosen size, the last one shorter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/image.h"

namespace kova::flash {

struct Block {
    std::uint32_t address = 0;
    const std::uint8_t* data = nullptr;  // into the image's segment
    std::uint32_t size = 0;
};

// The blocks point into image, which must outlive them. block_size > 0.
std::vector<Block> cut_blocks(const Image& image, std::uint32_t block_size);

}  // namespace kova::flash

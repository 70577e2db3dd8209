#include "plan/blocks.h"

#include <algorithm>

namespace kova::flash {

std::vector<Block> cut_blocks(const Image& image, std::uint32_t block_size) {
    std::vector<Block> blocks;
    for (const Segment& s : image.segments) {
        for (std::size_t offset = 0; offset < s.bytes.size(); offset += block_size) {
            const std::size_t size = std::min<std::size_t>(block_size, s.bytes.size() - offset);
            blocks.push_back({static_cast<std::uint32_t>(s.address + offset),
                              s.bytes.data() + offset, static_cast<std::uint32_t>(size)});
        }
    }
    return blocks;
}

}  // namespace kova::flash

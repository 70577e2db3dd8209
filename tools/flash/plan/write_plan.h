// What a flash would write, worked out before anything is sent: the blocks of each
// segment and the least time the writes take, block by block, at the limit of the
// serial line and the CAN bus (line_limit.h). The erase is the node's own affair and
// is not counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/image.h"
#include "plan/blocks.h"

namespace kova::flash {

struct SegmentPlan {
    std::uint32_t address = 0;
    std::size_t bytes = 0;
    std::size_t first_block = 0;  // from 1, as the messages count them
    std::size_t last_block = 0;
};

struct WritePlan {
    std::vector<SegmentPlan> segments;
    double seconds = 0;  // the least time of all writes
};

// blocks are image's, as cut_blocks made them.
WritePlan plan_writes(const Image& image, const std::vector<Block>& blocks, std::uint32_t baud,
                      std::uint32_t bitrate);

}  // namespace kova::flash

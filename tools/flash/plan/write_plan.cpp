#include "plan/write_plan.h"

#include "plan/line_limit.h"

namespace kova::flash {

WritePlan plan_writes(const Image& image, const std::vector<Block>& blocks, std::uint32_t baud,
                      std::uint32_t bitrate) {
    WritePlan plan;
    // Blocks come segment by segment, in order, and none spans two.
    std::size_t next = 0;
    for (const Segment& s : image.segments) {
        SegmentPlan p{s.address, s.bytes.size(), next + 1, next};
        const std::uint64_t end = std::uint64_t{s.address} + s.bytes.size();
        while (next < blocks.size() && blocks[next].address < end) p.last_block = ++next;
        plan.segments.push_back(p);
    }
    for (const Block& b : blocks) {
        plan.seconds += b.size / line_limit(baud, bitrate, b.size).bytes_per_second();
    }
    return plan;
}

}  // namespace kova::flash

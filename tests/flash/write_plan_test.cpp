// The plan of a dry run: which blocks each segment gets, and the least time of the
// writes, worked out here by hand from the frames on the line and the bus.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "plan/blocks.h"
#include "plan/write_plan.h"

namespace {

using kova::flash::Image;
using kova::flash::Segment;

Segment segment(std::uint32_t address, std::size_t size) {
    return {address, std::vector<std::uint8_t>(size, 0xA5)};
}

TEST(WritePlan, EachSegmentItsBlocksAndTheLeastTimeOfTheWrites) {
    struct Range {
        std::size_t first, last;
    };
    struct Case {
        const char* what;
        std::vector<Segment> segments;
        std::uint32_t block, baud, bitrate;
        std::vector<Range> ranges;
        double seconds;
    };
    const Case cases[] = {
        // 1026 bytes with the CRC: 129 data frames and WriteInfo, 21-byte packets of
        // 10-bit bytes: 130 * 210 bits at 115200 baud.
        {"one block, serial bound",
         {segment(0x08000000, 1024)},
         1024,
         115200,
         500000,
         {{1, 1}},
         130 * 210 / 115200.0},
        // Blocks of 6 (8 with the CRC): WriteInfo and one data frame of 8 bytes, 131 bits
        // each, and two replies of 67; a block of 3 (5): 131 + 107 + 134 bits. The bus at
        // 500000 bit/s is slower than 2 packets at 2000000 baud.
        {"short last block, bus bound",
         {segment(0x1000, 12), segment(0x2000, 3)},
         6,
         2000000,
         500000,
         {{1, 2}, {3, 3}},
         (2 * 396 + 372) / 500000.0},
        {"segments of exact blocks",
         {segment(0, 64), segment(0x100, 128), segment(0x1000, 1)},
         64,
         2000000,
         1000000,
         {{1, 1}, {2, 3}, {4, 4}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Image image{c.segments, std::nullopt};
        const auto plan = kova::flash::plan_writes(image, kova::flash::cut_blocks(image, c.block),
                                                   c.baud, c.bitrate);
        ASSERT_EQ(plan.segments.size(), c.ranges.size());
        for (std::size_t i = 0; i < c.ranges.size(); ++i) {
            EXPECT_EQ(plan.segments[i].address, c.segments[i].address);
            EXPECT_EQ(plan.segments[i].bytes, c.segments[i].bytes.size());
            EXPECT_EQ(plan.segments[i].first_block, c.ranges[i].first) << i;
            EXPECT_EQ(plan.segments[i].last_block, c.ranges[i].last) << i;
        }
        if (c.seconds > 0) {
            EXPECT_NEAR(plan.seconds, c.seconds, c.seconds * 1e-9);
        }
    }
}

}  // namespace

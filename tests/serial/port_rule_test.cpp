// The one rule that numbers serial devices on Linux, both ways, at the edges of
// every range and just outside them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tables/port_rule.h"

namespace {

using kova::tables::device_for_port;
using kova::tables::is_pseudo_terminal;
using kova::tables::port_for_device;

TEST(PortNames, EveryRangeAtItsEdges) {
    struct Case {
        std::int32_t port;
        const char* device;
    };
    const Case cases[] = {
        {1, "/dev/ttyS0"},     {32, "/dev/ttyS31"},    {33, "/dev/ttyUSB0"}, {64, "/dev/ttyUSB31"},
        {65, "/dev/ttyACM0"},  {96, "/dev/ttyACM31"},  {97, "/dev/ttyAMA0"}, {128, "/dev/ttyAMA31"},
        {129, "/dev/ttymxc0"}, {160, "/dev/ttymxc31"}, {1000, "/dev/pts/0"}, {1999, "/dev/pts/999"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(device_for_port(c.port), c.device) << c.port;
        EXPECT_EQ(port_for_device(c.device), c.port) << c.device;
        EXPECT_EQ(is_pseudo_terminal(c.port), c.port >= 1000) << c.port;
    }
    for (const std::int32_t port : {0, -1, 161, 999, 2000}) {
        EXPECT_EQ(device_for_port(port), std::nullopt) << port;
        EXPECT_FALSE(is_pseudo_terminal(port)) << port;
    }
    for (const char* device : {"/dev/ttyS32", "/dev/ttyAMA32", "/dev/ttyAMA", "/dev/ttyAMA01",
                               "/dev/ttyAMAx", "/dev/ttymxc32", "/dev/ttyXYZ0", "ttyS0"}) {
        EXPECT_EQ(port_for_device(device), std::nullopt) << device;
    }
}

}  // namespace

// The configuration table against the adapter's own: a length that moved would have
// the library send a real adapter too few or too many bytes, while the virtual
// adapter, reading the same table, would go along.
#include <gtest/gtest.h>

#include <cstdint>

#include "kova.h"
#include "tables/config_table.h"

namespace {

using kova::tables::config_id_named;
using kova::tables::config_length;

TEST(ConfigTable, LengthsAreTheAdaptersAndNothingBesides) {
    const struct {
        std::uint32_t id;
        std::uint32_t length;
    } known[] = {{0x1FFFEA0, 1}, {0x1FFFEB0, 1}, {KOVA_CFG_BITRATE, 4}, {0x1FFFEFF, 4},
                 {0x1FFFEE0, 8}, {0x1FFFEE7, 8}, {0x1FFFEED, 8}};
    for (const auto& c : known) EXPECT_EQ(config_length(c.id), c.length) << std::hex << c.id;
    // Next to each, and far off.
    const std::uint32_t outside[] = {0x1FFFE9F, 0x1FFFEA1, 0x1FFFEAF, 0x1FFFEB1,
                                     0x1FFFECF, 0x1FFFED1, 0x1FFFEDF, 0x1FFFEEE,
                                     0x1FFFEFE, 0x1FFFF00, 0,         0xFFFFFFFF};
    for (const std::uint32_t id : outside) EXPECT_EQ(config_length(id), 0u) << std::hex << id;
}

TEST(ConfigTable, OnlyTheBitRateHasAName) {
    EXPECT_EQ(config_id_named("bitrate"), KOVA_CFG_BITRATE);
    for (const char* other : {"", "Bitrate", "speed", "0x1FFFED0"}) {
        EXPECT_EQ(config_id_named(other), std::nullopt) << other;
    }
}

}  // namespace

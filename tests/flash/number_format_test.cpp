// Numbers as the tools' messages and records write them (tools/common/format.h): the
// texts scripts and the docs' examples match.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "common/format.h"
#include "tables/command_codes.h"

namespace {

using namespace kova::common;

TEST(NumberFormat, HexNumbersHaveAtLeastEightUpperCaseDigits) {
    const struct {
        std::uint64_t value;
        const char* text;
    } cases[] = {
        {0, "0x00000000"},
        {0xABCDEF, "0x00ABCDEF"},
        {0xFFFFFFFF, "0xFFFFFFFF"},
        {0x100000000, "0x100000000"},  // past 32 bits: an image's end beyond the space
        {UINT64_MAX, "0xFFFFFFFFFFFFFFFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(hex_number(c.value), c.text) << c.value;
}

TEST(NumberFormat, BytesAreTwoUpperCaseDigits) {
    EXPECT_EQ(hex_byte(0x00), "00");
    EXPECT_EQ(hex_byte(0x0E), "0E");
    EXPECT_EQ(hex_byte(0xA5), "A5");
    EXPECT_EQ(hex_byte(0xFF), "FF");
}

TEST(NumberFormat, CodeListsAreWhatTheOptionsTake) {
    EXPECT_EQ(code_list(kova::tables::kReferenceCodes), "01,02,03,04,05,06,0E,0F");
    EXPECT_EQ(code_list({0x0F, 0, 0, 0, 0, 0, 0, 0xA0}), "0F,00,00,00,00,00,00,A0");
}

TEST(NumberFormat, FixedPointRoundsToTheDigitsAsked) {
    EXPECT_EQ(fixed(1.25, 0), "1");
    EXPECT_EQ(fixed(2.5, 1), "2.5");
    EXPECT_EQ(fixed(0.0004, 3), "0.000");
    EXPECT_EQ(fixed(12.3456, 2), "12.35");
    EXPECT_EQ(fixed(-3.0, 1), "-3.0");
}

}  // namespace

// The block CRC: its table, the check value and vectors from an independent
// implementation (crcmod, through crc16_vectors.py at build time).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bootloader/crc16.h"

namespace {

using kova::bootloader::crc16_xmodem;
using kova::bootloader::kCrc16Table;

struct Vector {
    const char* hex;
    std::uint16_t crc;
};

const Vector kVectors[] = {
#include "crc16_vectors.inc"
};

std::vector<std::uint8_t> from_hex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

TEST(Crc16, TableStartsAndEndsAsThePolynomialGives) {
    EXPECT_EQ(kCrc16Table[0], 0x0000);
    EXPECT_EQ(kCrc16Table[1], 0x1021);
    EXPECT_EQ(kCrc16Table[2], 0x2042);
    EXPECT_EQ(kCrc16Table[3], 0x3063);
    EXPECT_EQ(kCrc16Table[255], 0x1EF0);
}

TEST(Crc16, CheckValueAndEmptyBlock) {
    const std::uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc16_xmodem(digits, sizeof digits), 0x31C3);
    EXPECT_EQ(crc16_xmodem(digits, 0), 0x0000);
}

TEST(Crc16, AgreesWithAnIndependentImplementation) {
    ASSERT_GT(std::size(kVectors), 40u);
    for (const Vector& v : kVectors) {
        const std::vector<std::uint8_t> block = from_hex(v.hex);
        SCOPED_TRACE(testing::Message() << block.size() << " bytes");
        EXPECT_EQ(crc16_xmodem(block.data(), block.size()), v.crc);
    }
}

}  // namespace

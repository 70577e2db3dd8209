// CAN frame lengths on the wire, worked by hand over the real bit sequence, and the
// conversion between serial records and bus frames.
#include <gtest/gtest.h>

#include <cstring>

#include "kova_sim/can_frame.h"
#include "kova_sim/time.h"

namespace kova::sim {
namespace {

CanFrame frame(std::uint32_t id, bool extended, bool remote, std::uint8_t dlc,
               std::array<std::uint8_t, 8> data = {}) {
    return CanFrame{id, extended, remote, dlc, data};
}

struct BitsCase {
    const char* name;
    CanFrame frame;
    std::uint32_t stuffed;  // SOF to the end of the CRC, stuff bits included
};

// Each total is the stuffed bits plus 10 (CRC delimiter, ACK, EOF) plus 3 (interframe).
TEST(SimCanFrame, BitLengthsWorkedByHand) {
    const BitsCase cases[] = {
        // 34 zero bits (CRC 0): a stuff bit after every fifth, 6 in all.
        {"standard, id 0, no data", frame(0, false, false, 0), 40},
        // 0 11111s 11111s 1 00000s 00 | CRC 0x272F = 010011100101111: 3 stuff bits.
        {"standard, id 0x7FF, no data", frame(0x7FF, false, false, 0), 37},
        {"standard, 8 bytes",
         frame(0x123, false, false, 8, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}), 99},
        {"standard remote, dlc 4: no data field", frame(0x123, false, true, 4), 34},
        {"standard, 8 zero bytes: many stuff bits", frame(0, false, false, 8), 114},
        {"extended node reply, no data", frame(0x1E, true, false, 0), 60},
        {"extended, worked record",
         frame(0x155, true, false, 8, {0xAA, 0x11, 0x22, 0x33, 0x44, 0xA5, 0x66, 0x77}), 122},
        {"extended, all ones",
         frame(0x1FFFFFFF, true, false, 8, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 136},
        {"extended, 8 zero bytes: many stuff bits", frame(0, true, false, 8), 137},
    };
    for (const BitsCase& c : cases) {
        EXPECT_EQ(stuffed_bits(c.frame), c.stuffed) << c.name;
        EXPECT_EQ(frame_bits(c.frame), c.stuffed + 13) << c.name;
    }
}

TEST(SimCanFrame, ArbitrationPrefersLowIdsAndStandardFrames) {
    EXPECT_LT(arbitration_key(frame(0x100, false, false, 0)),
              arbitration_key(frame(0x101, false, false, 0)));
    EXPECT_LT(arbitration_key(frame(0x100, false, false, 0)),
              arbitration_key(frame(0x100, false, true, 0)));
    // Same base identifier: SRR and IDE are recessive, so the standard frame wins.
    EXPECT_LT(arbitration_key(frame(0x100, false, true, 0)),
              arbitration_key(frame(0x100 << 18, true, false, 0)));
    EXPECT_LT(arbitration_key(frame(0x14, true, false, 0)),
              arbitration_key(frame(0x1E, true, false, 0)));
}

TEST(SimCanFrame, RecordsBecomeFramesAndBack) {
    CANMessage r{};
    r.ID = 0xFFFFFFFF;
    for (int i = 0; i < 8; ++i) r.Data[i] = static_cast<std::uint8_t>(i + 1);
    r.DataLen = 12;
    r.Kind = 0xFE;
    r.Format = 1;
    EXPECT_EQ(frame_from_record(r), frame(0x1FFFFFFF, true, false, 8, {1, 2, 3, 4, 5, 6, 7, 8}));

    r.Format = 0;
    r.DataLen = 3;
    EXPECT_EQ(frame_from_record(r), frame(0x7FF, false, false, 3, {1, 2, 3}));

    r.Request = 1;  // a remote frame carries a length but no data
    EXPECT_EQ(frame_from_record(r), frame(0x7FF, false, true, 3));

    const CANMessage back = record_from_frame(frame(0x155, true, false, 2, {9, 8, 7}));
    const CANMessage expected{0x155, {9, 8, 0, 0, 0, 0, 0, 0}, 2, 0, 1, 0};
    EXPECT_EQ(std::memcmp(&back, &expected, sizeof back), 0);
}

TEST(SimTime, PacerKeepsExactEndsOverLongRuns) {
    Pacer line;
    const TimePoint t0{};
    // 115200 baud, 10 bits a byte: 86805.55... ns each; 1152 bytes are exactly 100 ms.
    TimePoint end{};
    for (int i = 0; i < 1152; ++i) end = line.take(t0, 10, 115200).end;
    EXPECT_EQ(end - t0, std::chrono::milliseconds(100));
    // After an idle gap the line starts when the bytes come.
    const Pacer::Span later = line.take(t0 + std::chrono::seconds(1), 10, 115200);
    EXPECT_EQ(later.start, t0 + std::chrono::seconds(1));
    EXPECT_EQ(later.end - later.start, Duration(86805));
}

}  // namespace
}  // namespace kova::sim

// The image block write over a scripted link: the frames on the line byte for
// byte, the block reassembled from them, every failure path, node address 0 and
// where the frame event is reset.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "bootloader/bootloader.h"
#include "bootloader/crc16.h"
#include "fake_boot_link.h"

namespace {

using kova::bootloader::Bootloader;
using kova::test::bus_record;
using kova::test::Bytes;
using kova::test::bytes_of;
using kova::test::FakeBootLink;
using kova::test::kCodes;
using kova::test::kFail;
using kova::test::kOk;
using kova::test::node_frame;
using kova::test::Op;

Bytes ascii(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Bytes pseudo_random(std::size_t n) {
    Bytes b(n);
    std::uint32_t x = 0x12345678;
    for (std::uint8_t& byte : b) {
        x = x * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(x >> 16);
    }
    return b;
}

class ImageWrite : public kova::test::BootOnFakeLink {
  protected:
    // Node 2 answers WriteInfo and the last WriteData frame of a block of `total` bytes.
    void node_answers(std::optional<std::uint32_t> info, std::optional<std::uint32_t> last,
                      std::uint32_t total) {
        const int data_frames = static_cast<int>((total + 7) / 8);
        link.on_send = [this, info, last, data_frames](const CANMessage& f) {
            const int index = static_cast<int>(link.sent.size()) - 1;
            if (index == 0 && info) link.arrive_after_ms(2, node_frame(2, *info));
            if (index == data_frames && last) link.arrive_after_ms(2, node_frame(2, *last));
            (void)f;
        };
    }
};

struct FrameCase {
    const char* name;
    std::uint8_t write_info;
    std::uint8_t write_data;
    std::uint32_t address;
    Bytes block;
    std::vector<Bytes> frames;
};

TEST_F(ImageWrite, SendsTheFramesByteForByte) {
    // The CRCs of "123456" (0x20E4) and "1234567" (0x86D6) were computed with crcmod's
    // xmodem function, as crc16_vectors.py does.
    const FrameCase cases[] = {
        {"nine digits",
         0x01,
         0x02,
         0x1000,
         ascii("123456789"),
         {bus_record(0x21, {0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x0B}, 8),
          bus_record(0x22, {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38}, 8),
          bus_record(0x22, {0x39, 0x31, 0xC3, 0x34, 0x35, 0x36, 0x37, 0x38}, 3)}},
        {"empty block keeps the WriteInfo bytes behind its CRC",
         0x01,
         0x02,
         0x1000,
         {},
         {bus_record(0x21, {0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x02}, 8),
          bus_record(0x22, {0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x02}, 2)}},
        {"length 6 fills one frame",
         0x01,
         0x02,
         0x1000,
         ascii("123456"),
         {bus_record(0x21, {0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x08}, 8),
          bus_record(0x22, {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x20, 0xE4}, 8)}},
        {"length 7 leaves the CRC's low byte alone",
         0x01,
         0x02,
         0x1000,
         ascii("1234567"),
         {bus_record(0x21, {0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x09}, 8),
          bus_record(0x22, {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x86}, 8),
          bus_record(0x22, {0xD6, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x86}, 1)}},
        {"a WriteData code above 15 reaches the address bits",
         0x11,
         0x12,
         0x12345678,
         ascii("123456789"),
         {bus_record(0x21, {0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x00, 0x0B}, 8),
          bus_record(0x32, {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38}, 8),
          bus_record(0x32, {0x39, 0x31, 0xC3, 0x34, 0x35, 0x36, 0x37, 0x38}, 3)}},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<std::uint8_t, 8> codes;
        std::copy(std::begin(kCodes), std::end(kCodes), codes.begin());
        codes[1] = c.write_info;
        codes[2] = c.write_data;
        install(boot, link, codes.data());
        const std::uint32_t length = static_cast<std::uint32_t>(c.block.size());
        const std::uint8_t none = 0;
        link.on_send = [&](const CANMessage&) {
            if (link.sent.size() == 1) link.arrive_after_ms(1, node_frame(2, kOk));
        };
        boot.Write(2, c.address, length ? c.block.data() : &none, length, 0);
        ASSERT_EQ(link.sent.size(), c.frames.size());
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "frame " << i);
            EXPECT_EQ(bytes_of(link.sent[i]), c.frames[i]);
        }
        link.on_send = nullptr;
    }
}

TEST_F(ImageWrite, TheFramesCarryTheBlockAndItsCrcInOrder) {
    for (std::uint32_t length :
         {0u, 1u, 5u, 6u, 7u, 8u, 9u, 14u, 15u, 16u, 17u, 100u, 1022u, 1024u}) {
        SCOPED_TRACE(testing::Message() << length << " bytes");
        link.forget();
        const Bytes block = pseudo_random(length);
        const std::uint32_t total = length + 2;
        node_answers(kOk, kOk, total);
        const std::uint8_t none = 0;
        ASSERT_EQ(boot.Write(2, 0x8000, length ? block.data() : &none, length, 100), KOVA_OK);

        const std::size_t frames = (total + 7) / 8;
        ASSERT_EQ(link.sent.size(), 1 + frames);
        Bytes carried;
        for (std::size_t i = 1; i < link.sent.size(); ++i) {
            const CANMessage& f = link.sent[i];
            EXPECT_EQ(f.ID, 0x22u);
            EXPECT_EQ(f.DataLen, i + 1 < link.sent.size() || total % 8 == 0 ? 8 : total % 8);
            EXPECT_EQ(f.Kind, 0);
            EXPECT_EQ(f.Format, 1);
            EXPECT_EQ(f.Request, 0);
            carried.insert(carried.end(), f.Data, f.Data + f.DataLen);
            // Beyond DataLen: the bytes of the frame before.
            const CANMessage& before = link.sent[i - 1];
            EXPECT_EQ(Bytes(f.Data + f.DataLen, f.Data + 8),
                      Bytes(before.Data + f.DataLen, before.Data + 8));
        }
        const std::uint16_t crc = kova::bootloader::crc16_xmodem(block.data(), block.size());
        Bytes expected = block;
        expected.push_back(static_cast<std::uint8_t>(crc >> 8));
        expected.push_back(static_cast<std::uint8_t>(crc));
        EXPECT_EQ(carried, expected);
        for (const kova::test::Step& s : link.steps) {
            if (s.op == Op::kSend) {
                EXPECT_EQ(s.arg, 200u);
            }
        }
    }
}

struct FailureCase {
    const char* name;
    int fail_send_at;
    std::optional<std::uint32_t> info;
    std::optional<std::uint32_t> last;
    std::int32_t result;
    std::size_t sent;
    int polls;
};

TEST_F(ImageWrite, EveryFailurePathGivesItsResultAndStopsThere) {
    const std::optional<std::uint32_t> silent;
    // 20 bytes and the CRC: WriteInfo, then data frames of 8, 8 and 6 bytes.
    const FailureCase cases[] = {
        {"WriteInfo not written", 0, kOk, kOk, KOVA_ERR_FAILED, 1, 0},
        {"ReplyFail to WriteInfo", -1, kFail, kOk, KOVA_ERR_NODE, 1, 1},
        {"no verdict on WriteInfo", -1, silent, kOk, KOVA_ERR_TIMEOUT, 1, 10},
        {"second data frame not written", 2, kOk, kOk, KOVA_ERR_FAILED, 3, 1},
        {"last data frame not written", 3, kOk, kOk, KOVA_ERR_FAILED, 4, 1},
        {"ReplyFail after the last frame", -1, kOk, kFail, KOVA_ERR_NODE, 4, 2},
        {"no verdict after the last frame", -1, kOk, silent, KOVA_ERR_TIMEOUT, 4, 11},
        {"ReplyOk after the last frame", -1, kOk, kOk, KOVA_OK, 4, 2},
    };
    const Bytes block = pseudo_random(20);
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A bootloader of its own: a silent case leaves a reply owed.
        Bootloader boot(link);
        install(boot, link);
        link.fail_send_at = c.fail_send_at;
        node_answers(c.info, c.last, 22);
        EXPECT_EQ(boot.Write(2, 0, block.data(), 20, 100), c.result);
        EXPECT_EQ(link.sent.size(), c.sent);
        EXPECT_EQ(link.count(Op::kPoll), c.polls);
    }
}

TEST_F(ImageWrite, ArmsTheQueueBeforeWriteInfoAndLooksAtItBeforeTheLastFrame) {
    node_answers(kOk, kOk, 11);
    EXPECT_EQ(boot.Write(2, 0x1000, ascii("123456789").data(), 9, 100), KOVA_OK);
    std::vector<Op> ops;
    for (const kova::test::Step& s : link.steps) ops.push_back(s.op);
    // After the verdict: one look as the reader is seen caught up, one for a ReplyFail.
    EXPECT_EQ(ops, (std::vector<Op>{Op::kArm, Op::kTake, Op::kSend, Op::kPoll, Op::kSend, Op::kTake,
                                    Op::kSend, Op::kPoll, Op::kTake, Op::kTake}));
}

TEST_F(ImageWrite, NodeZeroPausesInsteadOfWaiting) {
    link.pending(node_frame(0, kFail));
    EXPECT_EQ(boot.Write(0, 0x1000, ascii("123456789").data(), 9, 100), KOVA_OK);
    std::vector<Op> ops;
    for (const kova::test::Step& s : link.steps) ops.push_back(s.op);
    EXPECT_EQ(ops,
              (std::vector<Op>{Op::kArm, Op::kTake, Op::kSend, Op::kSleep, Op::kSend, Op::kSend}));
    EXPECT_EQ(link.steps[3].arg, 50u);
    EXPECT_EQ(link.sent[0].ID, 0x01u);
    EXPECT_EQ(link.sent[1].ID, 0x02u);
}

struct EarlyCase {
    const char* name;
    std::uint32_t during;                // the frame that comes after each of the first data frames
    std::vector<std::uint32_t> last;     // after the last data frame, together
    std::optional<std::uint32_t> later;  // 10 ms after those
    std::int32_t result;
    std::size_t sent;
};

// 30 bytes and the CRC: WriteInfo and four data frames. A copy of the ReplyOk to
// WriteInfo while the data goes out is no verdict on the block; a ReplyFail is, and
// so is one that a late copy comes together with.
TEST_F(ImageWrite, AReplyOkBeforeTheLastFrameIsNoVerdictAReplyFailIs) {
    const EarlyCase cases[] = {
        {"copies of ReplyOk, then ReplyFail", kOk, {kFail}, {}, KOVA_ERR_NODE, 5},
        {"copies of ReplyOk, then silence", kOk, {}, {}, KOVA_ERR_TIMEOUT, 5},
        {"copies of ReplyOk, then ReplyOk", kOk, {kOk}, {}, KOVA_OK, 5},
        // The ReplyOk may have been the copy or the ReplyFail: no verdict can be told.
        {"a late copy of ReplyOk with the ReplyFail", kOk, {kOk, kFail}, {}, KOVA_ERR_FAILED, 5},
        {"a late copy of ReplyOk, the ReplyFail behind it", kOk, {kOk}, kFail, KOVA_ERR_FAILED, 5},
        {"an early ReplyFail", kFail, {kOk}, {}, KOVA_ERR_NODE, 4},
    };
    for (const EarlyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bootloader boot(link);
        install(boot, link);
        link.on_send = [&](const CANMessage&) {
            const std::size_t n = link.sent.size();
            if (n == 1) link.arrive_after_ms(0, node_frame(2, kOk));
            if (n >= 2 && n <= 4) link.arrive_after_ms(0, node_frame(2, c.during));
            if (n == 5) {
                for (std::uint32_t code : c.last) link.arrive_after_ms(1, node_frame(2, code));
                if (c.later) link.arrive_after_ms(11, node_frame(2, *c.later));
            }
        };
        EXPECT_EQ(boot.Write(2, 0, pseudo_random(30).data(), 30, 100), c.result);
        EXPECT_EQ(link.sent.size(), c.sent);
    }
}

TEST_F(ImageWrite, TheReplyToWriteInfoIsNotTheVerdictOnTheBlock) {
    node_answers(kOk, std::nullopt, 11);
    EXPECT_EQ(boot.Write(2, 0, ascii("123456789").data(), 9, 100), KOVA_ERR_TIMEOUT);
}

TEST_F(ImageWrite, EachWaitGetsTheWholeTime) {
    link.on_send = [&](const CANMessage&) {
        if (link.sent.size() == 1 || link.sent.size() == 3) {
            link.arrive_after_ms(95, node_frame(2, kOk));
        }
    };
    EXPECT_EQ(boot.Write(2, 0, ascii("123456789").data(), 9, 100), KOVA_OK);
    EXPECT_EQ(link.count(Op::kPoll), 20);
}

TEST_F(ImageWrite, RefusesWhatCannotBeABlockWithoutSending) {
    const std::uint8_t one = 0x42;
    struct Case {
        const char* name;
        const std::uint8_t* data;
        std::uint32_t length;
    };
    const Case cases[] = {
        {"null data", nullptr, 9},
        {"null empty block", nullptr, 0},
        {"length + 2 past 32 bits", &one, 0xFFFFFFFE},
        {"largest length", &one, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(boot.Write(2, 0, c.data, c.length, 100), KOVA_ERR_FAILED);
        EXPECT_TRUE(link.steps.empty());
    }
}

}  // namespace

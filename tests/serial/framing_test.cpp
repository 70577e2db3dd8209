// The packet encoder and decoder, by tables of bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "serial/framing.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using kova::serial::DecoderState;
using kova::serial::kBufferSize;
using kova::serial::PacketBytes;

const PacketBytes kSpecials{};

Bytes encode(const Bytes& payload) {
    Bytes out(kova::serial::max_packet_size(static_cast<std::uint32_t>(payload.size())));
    out.resize(kova::serial::encode_packet(
        payload.data(), static_cast<std::uint32_t>(payload.size()), kSpecials, out.data()));
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A decoder with guard bytes behind its buffer, to catch any store past the end.
class Decoder {
  public:
    Decoder() : memory_(kBufferSize + kGuard, kGuardByte) {}

    std::vector<Bytes> feed(const Bytes& in) {
        std::vector<Bytes> packets;
        for (std::uint8_t b : in) {
            std::uint32_t length = 0;
            if (kova::serial::unpack_byte(state_, b, kSpecials, memory_.data(), kBufferSize,
                                          length)) {
                packets.emplace_back(memory_.begin(), memory_.begin() + length);
            }
        }
        return packets;
    }
    std::uint32_t damaged() const { return state_.damaged; }
    bool guard_intact() const {
        for (std::size_t i = kBufferSize; i < memory_.size(); ++i) {
            if (memory_[i] != kGuardByte) return false;
        }
        return true;
    }

  private:
    static constexpr std::size_t kGuard = 64;
    static constexpr std::uint8_t kGuardByte = 0xC3;
    DecoderState state_;
    Bytes memory_;
};

const Bytes kExampleRecord = {0x55, 0x01, 0x00, 0x00, 0xAA, 0x11, 0x22, 0x33,
                              0x44, 0xA5, 0x66, 0x77, 0x08, 0x00, 0x01, 0x00};
const Bytes kExamplePacket = {0xAA, 0xAA, 0xA5, 0x55, 0x01, 0x00, 0x00, 0xA5,
                              0xAA, 0x11, 0x22, 0x33, 0x44, 0xA5, 0xA5, 0x66,
                              0x77, 0x08, 0x00, 0x01, 0x00, 0x35, 0x55, 0x55};

Bytes record_of(std::uint8_t first, std::uint8_t rest) {
    Bytes r(16, rest);
    r[0] = first;
    return r;
}

TEST(Encoder, WorkedExampleIsExact) {
    EXPECT_EQ(encode(kExampleRecord), kExamplePacket);
}

struct EncodeCase {
    const char* name;
    Bytes record;
    std::size_t length;
    Bytes tail;  // the last bytes of the packet
};

TEST(Encoder, LengthsAndStuffedSums) {
    const EncodeCase cases[] = {
        {"nothing stuffed", record_of(0x01, 0x02), 21, {0x1F, 0x55, 0x55}},
        {"everything stuffed", record_of(0xAA, 0x55), 38, {0xA5, 0xA5, 0x55, 0x55}},
        {"sum is the tail value", record_of(0x46, 0x01), 22, {0xA5, 0x55, 0x55, 0x55}},
        {"sum is the head value", record_of(0x9B, 0x01), 22, {0xA5, 0xAA, 0x55, 0x55}},
    };
    for (const EncodeCase& c : cases) {
        const Bytes packet = encode(c.record);
        EXPECT_EQ(packet.size(), c.length) << c.name;
        ASSERT_GE(packet.size(), c.tail.size()) << c.name;
        EXPECT_EQ(Bytes(packet.end() - static_cast<long>(c.tail.size()), packet.end()), c.tail)
            << c.name;
        Decoder d;
        const auto got = d.feed(packet);
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_EQ(got[0], c.record) << c.name;
    }
}

struct DecodeCase {
    const char* name;
    Bytes stream;
    std::vector<Bytes> packets;
    std::uint32_t damaged;  // packets begun and not delivered: each may have been a reply
};

TEST(Decoder, StreamsDeliverExactlyTheGoodPacketsAndCountTheDamaged) {
    const Bytes good = encode(record_of(0x10, 0x20));
    const Bytes other = encode(record_of(0x30, 0x40));
    Bytes bad_sum = good;
    bad_sum[bad_sum.size() - 3] ^= 0x01;  // 0xF0 -> 0xF1: another sum that needs no stuffing
    Bytes cut_after_escape = {0xAA, 0xAA, 0x01, 0xA5};
    const DecodeCase cases[] = {
        {"worked example", kExamplePacket, {kExampleRecord}, 0},
        {"extra head byte", cat({{0xAA}, kExamplePacket}), {kExampleRecord}, 0},
        {"noise outside a packet",
         cat({{0x13, 0x55, 0xA5, 0x00, 0xA5, 0x55, 0x13}, good}),
         {record_of(0x10, 0x20)},
         0},
        {"tail pairs outside a packet end packets whose head was lost",
         cat({{0x55, 0x55, 0xA5, 0x00, 0xA5, 0x55, 0x55, 0x13}, good}),
         {record_of(0x10, 0x20)},
         2},
        {"a lost head",
         cat({Bytes(good.begin() + 1, good.end()), other}),
         {record_of(0x30, 0x40)},
         1},
        {"a tail byte right after a packet pairs with nothing",
         cat({good, {0x55}, other}),
         {record_of(0x10, 0x20), record_of(0x30, 0x40)},
         0},
        {"bad sum, then good", cat({bad_sum, good}), {record_of(0x10, 0x20)}, 1},
        {"cut after ten bytes",
         cat({Bytes(good.begin(), good.begin() + 10), other}),
         {record_of(0x30, 0x40)},
         1},
        {"cut after an escape loses the next packet too",
         cat({cut_after_escape, good, other}),
         {record_of(0x30, 0x40)},
         1},
        {"head pair inside a packet restarts",
         cat({Bytes(good.begin(), good.begin() + 12), other}),
         {record_of(0x30, 0x40)},
         1},
        {"no checksum byte", {0xAA, 0xAA, 0x55, 0x55}, {}, 1},
        {"empty payload", {0xAA, 0xAA, 0x00, 0x55, 0x55}, {Bytes{}}, 0},
        {"escaped head then head stays data",
         {0xAA, 0xAA, 0xA5, 0xAA, 0xAA, 0x54, 0x55, 0x55},
         {Bytes{0xAA, 0xAA}},
         0},
        {"a run of head bytes", {0xAA, 0xAA, 0xAA, 0xAA, 0xAA}, {}, 0},
        {"two good packets", cat({good, other}), {record_of(0x10, 0x20), record_of(0x30, 0x40)}, 0},
    };
    for (const DecodeCase& c : cases) {
        Decoder d;
        EXPECT_EQ(d.feed(c.stream), c.packets) << c.name;
        EXPECT_EQ(d.damaged(), c.damaged) << c.name;
    }
}

TEST(Decoder, SizeBound) {
    const Bytes largest(8191, 0x01);
    const Bytes too_large(8192, 0x01);
    Decoder d;
    const auto got = d.feed(encode(largest));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], largest);

    EXPECT_TRUE(d.feed(encode(too_large)).empty());
    EXPECT_GE(d.damaged(), 1u);
    // A long run without any end keeps restarting in place and never overruns.
    EXPECT_TRUE(d.feed(cat({{0xAA, 0xAA}, Bytes(3 * kBufferSize + 7, 0x42)})).empty());
    EXPECT_TRUE(d.guard_intact());
}

TEST(Decoder, StateCarriesAcrossFeeds) {
    Decoder d;
    const Bytes packet = encode(kExampleRecord);
    EXPECT_TRUE(d.feed(Bytes(packet.begin(), packet.begin() + 9)).empty());
    const auto got = d.feed(Bytes(packet.begin() + 9, packet.end()));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], kExampleRecord);
}

}  // namespace

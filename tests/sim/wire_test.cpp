// The adapter's own packet encoder and decoder, by tables of bytes.
#include <gtest/gtest.h>

#include <vector>

#include "kova_sim/wire.h"

namespace kova::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kWorkedRecord = {0x55, 0x01, 0x00, 0x00, 0xAA, 0x11, 0x22, 0x33,
                             0x44, 0xA5, 0x66, 0x77, 0x08, 0x00, 0x01, 0x00};
const Bytes kWorkedPacket = {0xAA, 0xAA, 0xA5, 0x55, 0x01, 0x00, 0x00, 0xA5,
                             0xAA, 0x11, 0x22, 0x33, 0x44, 0xA5, 0xA5, 0x66,
                             0x77, 0x08, 0x00, 0x01, 0x00, 0x35, 0x55, 0x55};

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Decoded {
    std::vector<Bytes> packets;
    std::uint64_t bad = 0;
};

Decoded decode(const Bytes& stream) {
    PacketDecoder decoder;
    Decoded out;
    for (std::uint8_t b : stream) {
        if (decoder.feed(b))
            out.packets.emplace_back(decoder.payload().begin(), decoder.payload().end());
    }
    out.bad = decoder.bad_packets();
    return out;
}

struct EncodeCase {
    const char* name;
    Bytes payload;
    Bytes packet;
};

TEST(SimWire, EncodesByTable) {
    Bytes one_head_fifteen_tails(16, 0x55);
    one_head_fifteen_tails[0] = 0xAA;  // sum 0xA5: every byte and the sum stuffed
    Bytes all_stuffed = {0xAA, 0xAA};
    for (std::uint8_t b : one_head_fifteen_tails) all_stuffed.insert(all_stuffed.end(), {0xA5, b});
    all_stuffed.insert(all_stuffed.end(), {0xA5, 0xA5, 0x55, 0x55});

    const EncodeCase cases[] = {
        {"worked example", kWorkedRecord, kWorkedPacket},
        {"nothing stuffed", Bytes(16, 0x01),
         concat({{0xAA, 0xAA}, Bytes(16, 0x01), {0x10, 0x55, 0x55}})},
        {"all stuffed", one_head_fifteen_tails, all_stuffed},
        {"sum 0x55", concat({{0x50, 0x05}, Bytes(14, 0)}),
         concat({{0xAA, 0xAA, 0x50, 0x05}, Bytes(14, 0), {0xA5, 0x55, 0x55, 0x55}})},
        {"empty", {}, {0xAA, 0xAA, 0x00, 0x55, 0x55}},
    };
    for (const EncodeCase& c : cases) {
        EXPECT_EQ(encode_packet(c.payload), c.packet) << c.name;
    }
    EXPECT_EQ(encode_packet(Bytes(16, 0x01)).size(), 21u);
    EXPECT_EQ(all_stuffed.size(), 38u);
}

struct DecodeCase {
    const char* name;
    Bytes stream;
    std::vector<Bytes> packets;
    std::uint64_t bad;
};

TEST(SimWire, DecodesByTable) {
    const Bytes good = encode_packet(Bytes(16, 0x07));
    Bytes bad_sum = good;
    bad_sum[18] = 0x71;  // the sum, replaced by another value that needs no stuffing
    const Bytes cut_after_escape = {0xAA, 0xAA, 0x01, 0xA5};
    const Bytes sum_0x55 = concat({{0x50, 0x05}, Bytes(14, 0)});

    const DecodeCase cases[] = {
        {"worked example", kWorkedPacket, {kWorkedRecord}, 0},
        {"extra head byte", concat({{0xAA}, kWorkedPacket}), {kWorkedRecord}, 0},
        {"noise outside a packet",
         concat({{0x55, 0x55, 0xA5, 0x00, 0xA5, 0x55}, good}),
         {Bytes(16, 0x07)},
         0},
        {"bad sum, then good", concat({bad_sum, good}), {Bytes(16, 0x07)}, 1},
        {"cut after ten bytes",
         concat({Bytes(good.begin(), good.begin() + 10), good}),
         {Bytes(16, 0x07)},
         1},
        // The next packet's first head byte is taken under escape, so that packet is lost too.
        {"cut after an escape", concat({cut_after_escape, good, good}), {Bytes(16, 0x07)}, 1},
        {"stuffed sum 0x55 before the tails", encode_packet(sum_0x55), {sum_0x55}, 0},
        {"no sum byte", {0xAA, 0xAA, 0x55, 0x55}, {}, 1},
        {"empty payload", {0xAA, 0xAA, 0x00, 0x55, 0x55}, {Bytes{}}, 0},
        {"17 bytes", encode_packet(Bytes(17, 0x03)), {Bytes(17, 0x03)}, 0},
        {"too long, then good",
         concat({encode_packet(Bytes(PacketDecoder::kMaxPayload + 1, 1)), good}),
         {Bytes(16, 0x07)},
         1},
        {"longest",
         encode_packet(Bytes(PacketDecoder::kMaxPayload, 1)),
         {Bytes(PacketDecoder::kMaxPayload, 1)},
         0},
    };
    for (const DecodeCase& c : cases) {
        const Decoded got = decode(c.stream);
        EXPECT_EQ(got.packets, c.packets) << c.name;
        EXPECT_EQ(got.bad, c.bad) << c.name;
    }
}

TEST(SimWire, EveryByteValueSurvivesTheRoundTrip) {
    Bytes stream;
    std::vector<Bytes> sent;
    for (int first = 0; first < 256; first += 16) {
        Bytes payload;
        for (int b = first; b < first + 16; ++b) payload.push_back(static_cast<std::uint8_t>(b));
        sent.push_back(payload);
        const Bytes packet = encode_packet(payload);
        stream.insert(stream.end(), packet.begin(), packet.end());
    }
    EXPECT_EQ(decode(stream).packets, sent);
}

}  // namespace
}  // namespace kova::sim

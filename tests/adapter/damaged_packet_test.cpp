// A packet damaged on the line may have been the reply a bootloader call waits for: every
// queued frame carries where the stream stood past the last packet the decoder began and
// could not deliver, so that a wait can tell whether one lies inside its window.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "adapter/rt_can.h"
#include "pty.h"
#include "serial/framing.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kReplyId = 0x1E;  // node 1, ReplyOk of the reference table

Bytes reply_packet() {
    CANMessage m{};
    m.ID = kReplyId;
    m.Format = 1;
    std::uint8_t record[sizeof m];
    std::memcpy(record, &m, sizeof m);
    Bytes out(kova::serial::max_packet_size(sizeof m));
    out.resize(kova::serial::encode_packet(record, sizeof m, {}, out.data()));
    return out;
}

Bytes damaged_packet() {
    Bytes p = reply_packet();
    p[p.size() - 3] ^= 0x01;  // the sum: the packet ends, and does not add up
    return p;
}

struct Case {
    const char* name;
    Bytes stream;  // ends with a good reply
    std::size_t damaged_to;
};

TEST(DamagedPackets, EachFrameSaysWhereTheLastDamageBeforeItEnded) {
    const Bytes good = reply_packet();
    const Bytes bad = damaged_packet();
    const Bytes cut(good.begin(), good.begin() + 9);
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const Case cases[] = {
        {"a clean reply", good, 0},
        {"a bad sum before the reply, found at its last byte", join({bad, good}), bad.size()},
        {"a packet cut off by the reply's head pair", join({cut, good}), cut.size() + 2},
        {"two damaged: the later one", join({bad, cut, good}), bad.size() + cut.size() + 2},
        {"noise between packets is no packet", join({{0x13, 0x55, 0xA5, 0x00}, good}), 0},
        {"a packet whose head was lost", join({Bytes(bad.begin() + 1, bad.end()), good}),
         bad.size() - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kova::test::Pty pty;
        RT_CAN link;
        ASSERT_TRUE(link.Open(pty.port(), 921600));
        kova::adapter::QueuedFrame entry;
        link.AwaitFrames({kReplyId, kReplyId});
        pty.write(c.stream);
        ASSERT_EQ(link.WaitFrame(2000, entry), kova::adapter::Wait::kSignalled);
        EXPECT_EQ(entry.frame.ID, kReplyId);
        EXPECT_EQ(entry.position, c.stream.size() - good.size());
        EXPECT_EQ(entry.damaged_to, c.damaged_to);
        EXPECT_EQ(link.TakeLostFrames(), 0u);
    }
}

}  // namespace

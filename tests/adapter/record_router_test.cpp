// The record router on sequences of packets, as the reader hands them on: which record a
// waiting configuration call gets, what the frame mailbox and the reply queue hold.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "adapter/record_router.h"

namespace {

using kova::adapter::FrameFilter;
using kova::adapter::QueuedFrame;
using kova::adapter::RecordRouter;
using kova::adapter::Routed;

CANMessage record(std::uint32_t id, std::uint8_t kind, std::uint8_t tag) {
    CANMessage m{};
    m.ID = id;
    m.Data[0] = tag;
    m.DataLen = 8;
    m.Kind = kind;
    m.Format = 1;
    return m;
}
CANMessage config(std::uint8_t tag) {
    return record(KOVA_CFG_BITRATE, KOVA_KIND_CONFIG, tag);
}

bool same(const CANMessage& a, const CANMessage& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

Routed route(RecordRouter& router, const CANMessage& m, std::uint64_t position = 0) {
    std::uint8_t bytes[sizeof m];
    std::memcpy(bytes, &m, sizeof bytes);
    return router.Route(bytes, sizeof bytes, position, position + 1000);
}

// One step: arm for a reply first or not, then one configuration record with this tag.
struct ConfigStep {
    bool ask;
    std::uint8_t tag;
    bool kept;
};

struct ConfigCase {
    const char* name;
    std::vector<ConfigStep> steps;
    std::uint8_t reply_tag;  // what the waiting call copies at the end
};

TEST(RecordRouter, KeepsOnlyTheFirstConfigurationRecordAfterEachRequest) {
    const std::vector<ConfigCase> cases = {
        {"unasked replies go nowhere", {{false, 1, false}, {false, 2, false}}, 0},
        {"the first reply stays, a second one is dropped", {{true, 1, true}, {false, 2, false}}, 1},
        {"each request keeps its own first reply",
         {{true, 1, true}, {true, 2, true}, {false, 3, false}},
         2},
        {"two requests before a reply keep one record",
         {{true, 0, false}, {true, 5, true}, {false, 6, false}},
         5},
    };
    for (const ConfigCase& c : cases) {
        RecordRouter router;
        for (const ConfigStep& step : c.steps) {
            if (step.ask) router.AwaitConfigReply(0);
            // Tag 0 marks "no record this step": only the request goes out.
            if (step.tag == 0) continue;
            const Routed routed = route(router, config(step.tag));
            EXPECT_EQ(routed.config_reply, step.kept) << c.name << ", tag " << int(step.tag);
            EXPECT_FALSE(routed.frame || routed.queued) << c.name;
        }
        const CANMessage want = c.reply_tag ? config(c.reply_tag) : CANMessage{};
        EXPECT_TRUE(same(router.ConfigReply(), want)) << c.name;
        EXPECT_TRUE(same(router.LastFrame(), CANMessage{})) << c.name;
    }
}

// A reply that the reader hands on late, but that started before the request went out,
// is not its answer: the request waits on for the one that came after it.
TEST(RecordRouter, ARecordThatStartedBeforeTheRequestDoesNotAnswerIt) {
    RecordRouter router;
    router.AwaitConfigReply(500);
    for (const std::uint64_t early : {0u, 470u, 499u}) {
        EXPECT_FALSE(route(router, config(1), early).config_reply) << early;
    }
    EXPECT_TRUE(route(router, config(2), 500).config_reply);
    EXPECT_FALSE(route(router, config(3), 520).config_reply);
    EXPECT_TRUE(same(router.ConfigReply(), config(2)));
}

TEST(RecordRouter, PacketsOfOtherLengthsGoNowhere) {
    RecordRouter router;
    router.AwaitConfigReply(0);
    router.AwaitFrames({0x12, 0x1A});
    const CANMessage reply = config(7);
    std::uint8_t bytes[sizeof reply + 1] = {};
    std::memcpy(bytes, &reply, sizeof reply);
    for (const std::uint32_t length : {0u, 15u, 17u}) {
        const Routed routed = router.Route(bytes, length, 0, 0);
        EXPECT_FALSE(routed.config_reply || routed.frame || routed.queued) << length;
    }
    // The request still waits: a whole record answers it.
    EXPECT_TRUE(route(router, reply).config_reply);
}

TEST(RecordRouter, BusFramesReachTheMailboxAndTheQueueWhenTheFilterNamesThem) {
    RecordRouter router;
    router.AwaitConfigReply(0);
    router.AwaitFrames({0x12, 0x1A});
    struct Case {
        CANMessage frame;
        bool queued;
    };
    const CANMessage remote = [] {
        CANMessage m = record(0x12, 0, 4);
        m.Request = 1;
        return m;
    }();
    const CANMessage standard = [] {
        CANMessage m = record(0x1A, 0, 5);
        m.Format = 0;
        return m;
    }();
    const std::vector<Case> cases = {
        {record(0x12, 0, 1), true},  {record(0x1A, 3, 2), true},
        {record(0x13, 0, 3), false}, {remote, false},
        {standard, false},
    };
    std::uint64_t position = 100;
    for (const Case& c : cases) {
        const Routed routed = route(router, c.frame, position);
        EXPECT_TRUE(routed.frame) << c.frame.ID;
        EXPECT_FALSE(routed.config_reply) << c.frame.ID;
        EXPECT_EQ(routed.queued, c.queued) << c.frame.ID;
        EXPECT_TRUE(same(router.LastFrame(), c.frame)) << c.frame.ID;
        const std::optional<QueuedFrame> next = router.NextFrame();
        ASSERT_EQ(next.has_value(), c.queued) << c.frame.ID;
        if (next) {
            EXPECT_TRUE(same(next->frame, c.frame));
            EXPECT_EQ(next->position, position);
            EXPECT_EQ(next->time_ns, position + 1000);
        }
        position += 20;
    }
    // No bus frame answered the configuration request.
    EXPECT_TRUE(route(router, config(9)).config_reply);
}

TEST(RecordRouter, AFullQueueCountsWhatItDropsAndArmingEmptiesIt) {
    RecordRouter router;
    const FrameFilter filter{0x12, 0x12};
    router.AwaitFrames(filter);
    const std::uint32_t capacity = kova::adapter::FrameQueue::kCapacity;
    for (std::uint32_t i = 0; i < capacity + 3; ++i) {
        EXPECT_EQ(route(router, record(0x12, 0, static_cast<std::uint8_t>(i)), i).queued,
                  i < capacity)
            << i;
    }
    EXPECT_EQ(router.TakeLostFrames(), 3u);
    EXPECT_EQ(router.TakeLostFrames(), 0u);
    // The oldest comes first: the waiting call never takes a later frame in its place.
    EXPECT_EQ(router.NextFrame()->position, 0u);
    router.AwaitFrames(filter);
    EXPECT_FALSE(router.NextFrame().has_value());
}

}  // namespace

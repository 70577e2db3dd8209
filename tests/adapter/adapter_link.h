// The adapter link's cases through the real library, shared by the Linux test (the
// virtual adapter in process, on a pseudo-terminal) and the one under Wine (kova-sim
// behind a COM port): what each platform's adapter must do is behind AdapterPeer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "capture.h"
#include "kova.h"
#include "tables/config_table.h"

namespace kova::test {

using namespace std::chrono_literals;
using LinkClock = std::chrono::steady_clock;

// The adapter's end of the line, as far as these cases drive it.
class AdapterPeer {
  public:
    virtual ~AdapterPeer() = default;
    virtual std::int32_t port() const = 0;
    // A record to the host: link_record(id, kind).
    virtual void send_record(std::uint32_t id, std::uint8_t kind) = 0;
    // A packet around payload bytes of 0x11: not a record unless 16.
    virtual void send_raw(std::size_t payload) = 0;
};

// The record the peers send: Data bytes id+0..id+7, DataLen 8, Format 1.
inline CANMessage link_record(std::uint32_t id, std::uint8_t kind) {
    CANMessage m{};
    m.ID = id;
    for (int i = 0; i < 8; ++i) m.Data[i] = static_cast<std::uint8_t>(id + i);
    m.DataLen = 8;
    m.Kind = kind;
    m.Format = 1;
    return m;
}

inline bool same(const CANMessage& a, const CANMessage& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

template <typename F>
bool eventually(F&& condition, std::chrono::milliseconds limit = 3000ms) {
    const auto end = LinkClock::now() + limit;
    while (LinkClock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return condition();
}

// Frames the callback saw, copied inside it.
class Seen {
  public:
    static void KOVA_CALL callback(void* user, const void* data, std::uint32_t length) {
        auto* self = static_cast<Seen*>(user);
        if (length != sizeof(CANMessage)) return;
        CANMessage m;
        std::memcpy(&m, data, sizeof m);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->frames_.push_back(m);
    }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_.size();
    }
    std::vector<CANMessage> all() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }

  private:
    std::mutex mutex_;
    std::vector<CANMessage> frames_;
};

// Opens the library on the peer's port with Seen as the callback, and closes it after.
class LinkTest : public testing::Test {
  protected:
    virtual AdapterPeer& peer() = 0;

    void SetUp() override {
        SetRxPackageCallBack(&Seen::callback, &seen);
        ASSERT_TRUE(KOVA_OpenDevice(peer().port(), 115200));
    }
    void TearDown() override {
        KOVA_CloseDevice();
        SetRxPackageCallBack(nullptr, nullptr);
    }

    Seen seen;
};

// Each identifier the table knows, at both ends of a run and inside it.
struct KnownConfig {
    std::uint32_t id;
    std::uint32_t length;
};
inline std::vector<KnownConfig> known_configs() {
    std::vector<KnownConfig> known;
    for (const tables::ConfigValue& v : tables::kConfigValues) {
        known.push_back({v.first, v.length});
        if (v.last - v.first > 1) known.push_back({v.first + (v.last - v.first) / 2, v.length});
        if (v.last != v.first) known.push_back({v.last, v.length});
    }
    return known;
}

// Identifiers next to the table's, and 0: none is a configuration identifier.
inline std::vector<std::uint32_t> unknown_configs() {
    std::vector<std::uint32_t> unknown = {0};
    for (const tables::ConfigValue& v : tables::kConfigValues) {
        for (const std::uint32_t id : {v.first - 1, v.last + 1}) {
            if (tables::config_length(id) == 0) unknown.push_back(id);
        }
    }
    return unknown;
}

// Records are routed by Kind alone; packets of other lengths are dropped.
inline void routes_by_kind_alone(AdapterPeer& peer, Seen& seen) {
    peer.send_record(0x1FFFEA0, KOVA_KIND_CONFIG);
    peer.send_raw(15);
    peer.send_raw(17);
    const std::uint8_t bus_kinds[] = {0x00, 0x01, 0xFE};
    for (std::uint8_t kind : bus_kinds) peer.send_record(0x100 + kind, kind);

    ASSERT_TRUE(eventually([&] { return seen.count() >= 3; }));
    std::this_thread::sleep_for(100ms);
    const auto frames = seen.all();
    ASSERT_EQ(frames.size(), 3u);  // neither the configuration record nor 15/17 bytes
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(same(frames[i], link_record(0x100 + bus_kinds[i], bus_kinds[i]))) << i;
    }
    // One pending signal, and it carries the latest frame.
    CANMessage m{};
    ASSERT_EQ(RecvCANMessage(&m, 0), KOVA_OK);
    EXPECT_TRUE(same(m, frames.back()));
    EXPECT_EQ(RecvCANMessage(&m, 0), KOVA_ERR_FAILED);
}

inline void latest_frame_wins_and_null_leaves_the_signal(AdapterPeer& peer, Seen& seen) {
    for (std::uint32_t id = 1; id <= 3; ++id) peer.send_record(id, 0);
    ASSERT_TRUE(eventually([&] { return seen.count() == 3; }));
    EXPECT_EQ(RecvCANMessage(nullptr, 1000), KOVA_ERR_FAILED);
    CANMessage m{};
    ASSERT_EQ(RecvCANMessage(&m, 0), KOVA_OK);
    EXPECT_TRUE(same(m, link_record(3, 0)));
    const auto start = LinkClock::now();
    EXPECT_EQ(RecvCANMessage(&m, 0), KOVA_ERR_FAILED);
    EXPECT_LT(LinkClock::now() - start, 500ms);

    // The next call waits for a fourth frame.
    std::thread later([&] {
        std::this_thread::sleep_for(50ms);
        peer.send_record(4, 0);
    });
    EXPECT_EQ(RecvCANMessage(&m, 3000), KOVA_OK);
    later.join();
    EXPECT_TRUE(same(m, link_record(4, 0)));
}

// The callback's copy is the mailbox's; closing twice is no failure, a send while
// closed says so, and the callback is still there after the reopen.
inline void callback_copy_equals_the_mailbox_and_survives_reopen(AdapterPeer& peer, Seen& seen) {
    peer.send_record(0x55, 0);
    ASSERT_TRUE(eventually([&] { return seen.count() == 1; }));
    CANMessage m{};
    ASSERT_EQ(RecvCANMessage(&m, 1000), KOVA_OK);
    EXPECT_TRUE(same(m, seen.all()[0]));

    EXPECT_EQ(KOVA_CloseDevice(), 1);
    EXPECT_EQ(KOVA_CloseDevice(), 1);
    const CANMessage frame = link_record(0x123, 0);
    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(SendCANMessage(&frame, 200), KOVA_ERR_FAILED); }),
              "RT_COM::WriteBuf Not opened\n");
    ASSERT_TRUE(KOVA_OpenDevice(peer.port(), 115200));
    EXPECT_EQ(SendCANMessage(&frame, 200), KOVA_OK);
    peer.send_record(0x66, 0);
    ASSERT_TRUE(eventually([&] { return seen.count() >= 2; }));
    EXPECT_TRUE(same(seen.all().back(), link_record(0x66, 0)));
}

// Every known value goes and comes back at its table's length; the others are refused
// unsent; no configuration record reaches the frame road.
inline void configuration_lengths_round_trip(Seen& seen) {
    const std::uint8_t value[8] = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28};
    const std::uint32_t eight = 8;
    for (const KnownConfig& c : known_configs()) {
        ASSERT_EQ(SetConfigValue(c.id, value, &eight, 500), KOVA_OK) << std::hex << c.id;
        std::uint8_t back[8] = {};
        std::uint32_t capacity = 8;
        ASSERT_EQ(GetConfigValue(c.id, back, &capacity, 500), KOVA_OK) << std::hex << c.id;
        EXPECT_EQ(capacity, c.length) << std::hex << c.id;
        EXPECT_EQ(std::memcmp(back, value, c.length), 0) << std::hex << c.id;
    }
    // The table's bit rate value set the bus to some odd rate: back to the nodes' one.
    const std::uint32_t rate = 500000, four = 4;
    ASSERT_EQ(SetConfigValue(KOVA_CFG_BITRATE, &rate, &four, 500), KOVA_OK);
    for (const std::uint32_t id : unknown_configs()) {
        EXPECT_EQ(SetConfigValue(id, value, &eight, 100), KOVA_ERR_FAILED) << std::hex << id;
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(seen.count(), 0u);
    CANMessage m;
    EXPECT_EQ(RecvCANMessage(&m, 0), KOVA_ERR_FAILED);
}

// With an adapter that never answers a configuration record.
inline void silent_adapter_fails_after_the_timeout() {
    const std::uint32_t rate = 125000, four = 4;
    std::uint32_t got = 7, length = 4;
    const auto start = LinkClock::now();
    EXPECT_EQ(SetConfigValue(KOVA_CFG_BITRATE, &rate, &four, 200), KOVA_ERR_FAILED);
    EXPECT_EQ(GetConfigValue(KOVA_CFG_BITRATE, &got, &length, 200), KOVA_ERR_FAILED);
    EXPECT_GE(LinkClock::now() - start, 350ms);
    EXPECT_EQ(got, 7u);
    EXPECT_EQ(length, 4u);
}

// With an adapter that answers for another identifier.
inline void reads_check_the_identifier_writes_do_not() {
    const std::uint32_t rate = 250000, four = 4;
    EXPECT_EQ(SetConfigValue(KOVA_CFG_BITRATE, &rate, &four, 500), KOVA_OK);
    std::uint32_t got = 7, length = 8;
    EXPECT_EQ(GetConfigValue(KOVA_CFG_BITRATE, &got, &length, 500), KOVA_ERR_FAILED);
    EXPECT_EQ(got, 7u);
    EXPECT_EQ(length, 8u);
}

// With an adapter that answers 300 ms late: the late answer lands while nobody waits,
// and the next exchange resets it away.
inline void a_reply_after_the_timeout_is_discarded_by_the_next_exchange() {
    std::uint32_t got = 0, length = 4;
    EXPECT_EQ(GetConfigValue(KOVA_CFG_BITRATE, &got, &length, 100), KOVA_ERR_FAILED);
    std::this_thread::sleep_for(400ms);
    // The same question again: only its own, again late, answer could satisfy it.
    EXPECT_EQ(GetConfigValue(KOVA_CFG_BITRATE, &got, &length, 100), KOVA_ERR_FAILED);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(GetConfigValue(KOVA_CFG_BITRATE, &got, &length, 1000), KOVA_OK);
}

// Every call that sends fails at once while the port is closed, naming why.
inline void closed_port_paths() {
    KOVA_CloseDevice();
    const std::uint32_t rate = 125000, four = 4;
    std::uint32_t got = 0, length = 4;
    const CANMessage frame = link_record(1, 0);
    const auto start = LinkClock::now();
    EXPECT_EQ(stdout_of([&] {
                  EXPECT_EQ(SendCANMessage(&frame, 100), KOVA_ERR_FAILED);
                  EXPECT_EQ(SetConfigValue(KOVA_CFG_BITRATE, &rate, &four, 2000), KOVA_ERR_FAILED);
                  EXPECT_EQ(GetConfigValue(KOVA_CFG_BITRATE, &got, &length, 2000), KOVA_ERR_FAILED);
              }),
              "RT_COM::WriteBuf Not opened\nRT_COM::WriteBuf Not opened\n"
              "RT_COM::WriteBuf Not opened\n");
    EXPECT_LT(LinkClock::now() - start, 1500ms);
    EXPECT_EQ(KOVA_CloseDevice(), 1);
}

}  // namespace kova::test

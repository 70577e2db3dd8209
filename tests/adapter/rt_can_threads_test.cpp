// Callers hammer the frame mailbox and the callback pair while frames stream in: every
// copy a caller or callback gets is one whole record, never parts of two, and a callback
// never runs with another callback's user pointer. Run it under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "adapter/rt_can.h"
#include "pty.h"
#include "serial/framing.h"

namespace {

using namespace std::chrono_literals;

// Every byte of a test frame derives from its sequence number, so a torn copy shows.
CANMessage frame_for(std::uint32_t seq) {
    CANMessage m{};
    m.ID = seq;
    for (int i = 0; i < 8; ++i) m.Data[i] = static_cast<std::uint8_t>(seq * 31 + i * 7);
    m.DataLen = 8;
    m.Kind = static_cast<std::uint8_t>(seq % 0xFF);  // never 0xFF
    m.Format = static_cast<std::uint8_t>(seq >> 8);
    m.Request = static_cast<std::uint8_t>(seq >> 16);
    return m;
}

bool whole(const CANMessage& m) {
    const CANMessage expected = frame_for(m.ID);
    return std::memcmp(&m, &expected, sizeof m) == 0;
}

struct Tally {
    std::atomic<int> calls{0};
    std::atomic<int> torn{0};
    std::atomic<int> wrong_user{0};
};

Tally tally_a, tally_b;

void callback_a(void* user, const void* data, std::uint32_t) {
    if (user != &tally_a) ++tally_a.wrong_user;
    CANMessage m;
    std::memcpy(&m, data, sizeof m);
    if (!whole(m)) ++tally_a.torn;
    ++tally_a.calls;
}

void callback_b(void* user, const void* data, std::uint32_t) {
    if (user != &tally_b) ++tally_b.wrong_user;
    CANMessage m;
    std::memcpy(&m, data, sizeof m);
    if (!whole(m)) ++tally_b.torn;
    ++tally_b.calls;
}

TEST(RtCanThreads, CopiesStayWholeAndCallbackPairsStayTogether) {
    kova::test::Pty pty;
    RT_CAN link;
    ASSERT_TRUE(link.Open(pty.port(), 921600));

    std::atomic<bool> done{false};
    std::thread adapter([&] {
        std::vector<std::uint8_t> burst;
        for (std::uint32_t seq = 1; !done; ++seq) {
            const CANMessage m = frame_for(seq);
            std::uint8_t packet[kova::serial::max_packet_size(16)];
            const std::uint32_t n = kova::serial::encode_packet(
                reinterpret_cast<const std::uint8_t*>(&m), 16, {}, packet);
            burst.insert(burst.end(), packet, packet + n);
            if (burst.size() > 512) {
                pty.write(burst);
                burst.clear();
                std::this_thread::sleep_for(200us);
            }
        }
    });
    std::atomic<int> received{0}, torn{0};
    std::thread receiver([&] {
        while (!done) {
            CANMessage m{};
            if (link.RecvCANMessage(&m, 50) == KOVA_OK) {
                ++received;
                if (!whole(m)) ++torn;
            }
        }
    });
    std::thread swapper([&] {
        for (int i = 0; !done; ++i) {
            if (i % 2) {
                link.SetRxPackageCallBack(&callback_a, &tally_a);
            } else {
                link.SetRxPackageCallBack(&callback_b, &tally_b);
            }
        }
    });
    std::this_thread::sleep_for(1500ms);
    done = true;
    adapter.join();
    receiver.join();
    swapper.join();
    link.SetRxPackageCallBack(nullptr, nullptr);
    link.Close();

    EXPECT_GT(received, 100);
    EXPECT_GT(tally_a.calls + tally_b.calls, 1000);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(tally_a.torn + tally_b.torn, 0);
    EXPECT_EQ(tally_a.wrong_user + tally_b.wrong_user, 0);
}

}  // namespace

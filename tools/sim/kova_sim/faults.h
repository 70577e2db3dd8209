// Fault switches of the virtual adapter, settable at any time from any thread.
// Line faults hit the bytes to the host; line_faults_from_host adds the host's bytes.
// Copies: every frame the adapter hears on the bus reaches the host copies more
// times, copy_delay_ms apart, as a frame sent again after an error in its last bit or
// repeated by a gateway. With copy_delay_random each copy comes instead at its own
// random time from 0 to copy_delay_ms after the frame, as copies through gateways with
// queues of their own do: copies may then come in any order, and their spread varies.
#pragma once

#include <atomic>
#include <cstdint>

namespace kova::sim {

struct Faults {
    std::atomic<bool> config_silent{false};         // configuration requests get no answer
    std::atomic<std::uint32_t> config_delay_ms{0};  // answers to them come this late
    std::atomic<bool> config_wrong_id{false};       // answers carry another identifier (ID ^ 1)
    std::atomic<double> corrupt_probability{0.0};   // per byte: one random bit flipped
    std::atomic<double> drop_probability{0.0};      // per byte: not sent
    std::atomic<std::uint32_t> noise_bytes{0};      // random bytes before every packet, never 0xAA
    std::atomic<bool> line_faults_from_host{false};
    // The adapter takes no bytes from the host: the line's queue fills, and then the
    // host's writes stall. Cleared, it reads the backlog.
    std::atomic<bool> host_reads_stopped{false};
    std::atomic<std::uint32_t> copies{0};
    std::atomic<std::uint32_t> copy_delay_ms{0};
    std::atomic<bool> copy_delay_random{false};
};

// Another device on the bus, sending one frame after another at rate_hz (0: none),
// at the adapter's bit rate. Its identifier may be a node's reply identifier.
struct ForeignTraffic {
    std::uint32_t rate_hz = 0;
    std::uint32_t id = 0x123;
    bool extended = false;
    bool remote = false;
    std::uint8_t dlc = 8;  // its data bytes count up from frame to frame
};

}  // namespace kova::sim

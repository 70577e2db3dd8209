// Fault switches of the virtual adapter, settable at any time from any thread.
// Line faults hit the bytes to the host; line_faults_from_host adds the host's bytes.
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
};

}  // namespace kova::sim

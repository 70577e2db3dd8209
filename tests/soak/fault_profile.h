// The faults of one update, drawn at random: byte corruption, dropped bytes and noise
// on the line (towards the host, sometimes also from it), and replies that come after
// the host has stopped waiting for them (a slow erase, a slow adapter).
#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <string>

#include "kova_sim/adapter.h"

namespace kova::soak {

struct FaultProfile {
    double corrupt = 0;  // per byte
    double drop = 0;     // per byte
    std::uint32_t noise_bytes = 0;
    bool from_host = false;
    std::chrono::milliseconds erase_time{0};
    std::uint32_t config_delay_ms = 0;

    // Draws about one clean update in four. Rates stay low enough that an 8-bit packet
    // sum almost never lets two cancelling errors through: a record changed that way
    // is one no host could tell from a real one.
    static FaultProfile draw(std::mt19937_64& rng, std::chrono::milliseconds late_erase,
                             std::uint32_t late_config_ms);
    void apply(kova::sim::VirtualAdapter& sim, kova::sim::VirtualNode& node) const;
};

}  // namespace kova::soak

// The faults of one update, drawn at random: byte corruption, dropped bytes and noise
// on the line (towards the host, sometimes also from it), replies that come after
// the host has stopped waiting for them (a slow erase, a slow adapter, a node that
// answers just after the host's time-out or just before it), copies of every frame up to
// 200 ms late (at fixed steps or each at its own random time), another device on the bus
// (busy, or sending frames with the node's reply identifier that are not replies), a
// flood of the node's own frames after its verdict, a block the node refuses, physical
// timing of line and bus, calls back to back with no pause, and an adapter that vanishes
// mid-update.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kova_sim/adapter.h"

namespace kova::soak {

// What the faults are drawn against: the soak's own waits and image.
struct Limits {
    std::chrono::milliseconds late_erase;  // longer than the host waits for the erase
    std::uint32_t late_config_ms;          // longer than KOVA_Init waits
    std::uint32_t reply_wait_ms;           // the host's wait for each reply
    std::uint32_t reply_ok_id;             // of the node
    std::uint32_t min_blocks;              // every image has at least this many blocks
};

struct FaultProfile {
    double corrupt = 0;  // per byte
    double drop = 0;     // per byte
    std::uint32_t noise_bytes = 0;
    bool from_host = false;
    std::chrono::milliseconds erase_time{0};
    std::uint32_t config_delay_ms = 0;
    std::uint32_t copies = 0;
    std::uint32_t copy_delay_ms = 0;  // up to 200: a copy may come while a later command waits
    bool copy_random = false;
    kova::sim::ForeignTraffic foreign;
    kova::sim::ReplyFaults replies;              // late replies, floods after a verdict
    std::optional<std::uint32_t> refused_block;  // counted from 0 in the image
    std::uint32_t physical_baud = 0;             // physical timing at this line speed; 0: none
    bool back_to_back = false;                   // no pause after a failure or for copies
    std::optional<std::chrono::milliseconds> vanish_after;

    // Draws about one clean update in four. Rates stay low enough that an 8-bit packet
    // sum almost never lets two cancelling errors through: a record changed that way
    // is one no host could tell from a real one.
    static FaultProfile draw(std::mt19937_64& rng, const Limits& limits);
    void apply(kova::sim::VirtualAdapter& sim, kova::sim::VirtualNode& node,
               std::uint32_t flash_base, std::uint32_t block_size) const;
    // The faults that were on, by name, for the tally of wrong successes.
    std::vector<std::string> names() const;
    // The faults in full, for the report of a wrong success.
    std::string describe() const;
};

}  // namespace kova::soak

// The faults of one update, drawn at random: byte corruption, dropped bytes and noise
// on the line (towards the host, sometimes also from it), replies that come after
// the host has stopped waiting for them (a slow erase, a slow adapter, a node that
// answers late), copies of every frame at a fixed or a random delay of up to 200 ms,
// floods of the node's own identifiers after its verdicts, refused blocks, another
// device on the bus (busy, or sending frames with the node's reply identifier that are
// not replies), and an adapter that vanishes mid-update.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "kova_sim/adapter.h"

namespace kova::soak {

struct FaultProfile {
    kova::sim::FaultValues line;  // the adapter's switches
    std::chrono::milliseconds erase_time{0};
    kova::sim::ReplyFaults replies;
    std::optional<std::uint32_t> refused_block;  // counted from the image's first block
    kova::sim::ForeignTraffic foreign;
    std::optional<std::chrono::milliseconds> vanish_after;

    // Draws about one clean update in three. Rates stay low enough that an 8-bit packet
    // sum almost never lets two cancelling errors through: a record changed that way
    // is one no host could tell from a real one.
    static FaultProfile draw(std::mt19937_64& rng, std::chrono::milliseconds late_erase,
                             std::uint32_t late_config_ms, std::uint32_t reply_ok_id,
                             std::uint32_t blocks);
    void apply(kova::sim::VirtualAdapter& sim, kova::sim::VirtualNode& node,
               std::uint32_t block_size) const;
    // The faults that were on, for the report of a wrong success.
    std::string describe() const;
};

}  // namespace kova::soak

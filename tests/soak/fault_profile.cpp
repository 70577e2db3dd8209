#include "fault_profile.h"

#include <cstdio>
#include <string>

namespace kova::soak {
namespace {

constexpr double kMaxByteFaultRate = 1e-3;

bool chance(std::mt19937_64& rng, double p) {
    return std::bernoulli_distribution(p)(rng);
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string number(std::uint32_t value) {
    return std::to_string(value);
}

std::string number(bool value) {
    return value ? "1" : "0";
}

double rate(std::mt19937_64& rng) {
    return chance(rng, 0.5) ? std::uniform_real_distribution<double>(0, kMaxByteFaultRate)(rng)
                            : 0.0;
}

}  // namespace

kova::sim::ForeignTraffic foreign_traffic(std::mt19937_64& rng, std::uint32_t reply_ok_id) {
    kova::sim::ForeignTraffic t;
    t.rate_hz = std::uniform_int_distribution<std::uint32_t>(500, 3000)(rng);
    switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
        case 0:  // a busy bus: another node's replies
            t.id = 0x70E;
            t.extended = true;
            break;
        case 1:  // remote frames with the reply's identifier
            t.id = reply_ok_id;
            t.extended = true;
            t.remote = true;
            break;
        default:  // standard-format frames with it
            t.id = reply_ok_id & 0x7FF;
            break;
    }
    return t;
}

// Late replies of the node: every one, or every few, somewhat or well past the wait.
kova::sim::ReplyFaults late_replies(std::mt19937_64& rng) {
    kova::sim::ReplyFaults f;
    f.delay_min = std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 100)(rng));
    f.delay_max =
        f.delay_min + std::chrono::milliseconds(std::uniform_int_distribution<int>(1, 60)(rng));
    f.delay_every = std::uniform_int_distribution<std::uint32_t>(1, 5)(rng);
    return f;
}

FaultProfile FaultProfile::draw(std::mt19937_64& rng, std::chrono::milliseconds late_erase,
                                std::uint32_t late_config_ms, std::uint32_t reply_ok_id,
                                std::uint32_t blocks) {
    FaultProfile p;
    if (chance(rng, 0.35)) return p;
    kova::sim::FaultValues& line = p.line;
    line.corrupt_probability = rate(rng);
    line.drop_probability = rate(rng);
    line.noise_bytes =
        chance(rng, 0.3) ? std::uniform_int_distribution<std::uint32_t>(1, 6)(rng) : 0;
    line.line_faults_from_host = chance(rng, 0.3);
    if (chance(rng, 0.15)) p.erase_time = late_erase;
    if (chance(rng, 0.1)) line.config_delay_ms = late_config_ms;
    if (chance(rng, 0.25)) {
        line.copies = std::uniform_int_distribution<std::uint32_t>(1, 3)(rng);
        line.copy_delay_ms = std::uniform_int_distribution<std::uint32_t>(0, 200)(rng);
        line.copy_delay_random = chance(rng, 0.5);
    }
    if (chance(rng, 0.15)) p.replies = late_replies(rng);
    if (chance(rng, 0.15)) {
        p.replies.flood = std::uniform_int_distribution<std::uint32_t>(1, 300)(rng);
        p.replies.flood_after_every_reply = chance(rng, 0.5);
        p.replies.flood_with_ok = chance(rng, 0.5);
    }
    if (chance(rng, 0.2))
        p.refused_block = std::uniform_int_distribution<std::uint32_t>(0, blocks - 1)(rng);
    if (chance(rng, 0.3)) p.foreign = foreign_traffic(rng, reply_ok_id);
    if (chance(rng, 0.04)) {
        p.vanish_after = std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 150)(rng));
    }
    return p;
}

void FaultProfile::apply(kova::sim::VirtualAdapter& sim, kova::sim::VirtualNode& node,
                         std::uint32_t block_size) const {
    sim.faults().store(line);
    sim.set_foreign_traffic(foreign);
    node.set_erase_time(erase_time);
    node.set_reply_faults(replies);
    if (refused_block) node.fail_block_address(node.flash_base() + *refused_block * block_size);
}

std::string FaultProfile::describe() const {
    std::string text;
    kova::sim::for_each_fault(
        [&text](kova::sim::FaultRow row, const auto& value) {
            text += std::string(row.name) + " " + number(value) + ", ";
        },
        line);
    char rest[300];
    std::snprintf(rest, sizeof rest,
                  "erase %lld ms, late replies %lld-%lld ms every %u, flood %u%s%s, "
                  "refused block %d, foreign %u/s id 0x%X%s%s, vanish %s",
                  static_cast<long long>(erase_time.count()),
                  static_cast<long long>(replies.delay_min.count()),
                  static_cast<long long>(replies.delay_max.count()), replies.delay_every,
                  replies.flood, replies.flood_after_every_reply ? " every reply" : "",
                  replies.flood_with_ok ? " with ok" : "",
                  refused_block ? static_cast<int>(*refused_block) : -1, foreign.rate_hz,
                  foreign.id, foreign.extended ? " extended" : "", foreign.remote ? " remote" : "",
                  vanish_after ? "yes" : "no");
    return text + rest;
}

}  // namespace kova::soak

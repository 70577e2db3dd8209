#include "fault_profile.h"

#include <cstdio>

namespace kova::soak {
namespace {

constexpr double kMaxByteFaultRate = 1e-3;
constexpr std::uint32_t kMaxCopyDelayMs = 200;
constexpr std::uint32_t kMaxFlood = 150;  // more than a host's queue of a few dozen frames
constexpr std::uint32_t kMaxDelayEvery = 40;

bool chance(std::mt19937_64& rng, double p) {
    return std::bernoulli_distribution(p)(rng);
}

std::uint32_t between(std::mt19937_64& rng, std::uint32_t least, std::uint32_t most) {
    return std::uniform_int_distribution<std::uint32_t>(least, most)(rng);
}

double rate(std::mt19937_64& rng) {
    return chance(rng, 0.5) ? std::uniform_real_distribution<double>(0, kMaxByteFaultRate)(rng)
                            : 0.0;
}

kova::sim::ForeignTraffic foreign_traffic(std::mt19937_64& rng, std::uint32_t reply_ok_id) {
    kova::sim::ForeignTraffic t;
    t.rate_hz = between(rng, 500, 3000);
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

// Mostly just after the host gave up on the reply, so that it comes while the next
// command waits; otherwise just before, which the host must take.
void late_replies(std::mt19937_64& rng, std::uint32_t wait_ms, kova::sim::ReplyFaults& r) {
    const bool after = chance(rng, 0.6);
    r.delay_min = std::chrono::milliseconds(after ? wait_ms + 1 : wait_ms / 2);
    r.delay_max = std::chrono::milliseconds(after ? wait_ms + 20 : wait_ms - 1);
    r.delay_every = between(rng, 1, kMaxDelayEvery);
}

void flood(std::mt19937_64& rng, kova::sim::ReplyFaults& r) {
    r.flood = between(rng, 1, kMaxFlood);
    r.flood_after_every_reply = chance(rng, 0.3);
    r.flood_with_ok = chance(rng, 0.5);
}

void draw_copies(std::mt19937_64& rng, FaultProfile& p) {
    p.copies = between(rng, 1, 3);
    p.copy_delay_ms = between(rng, 0, kMaxCopyDelayMs);
    p.copy_random = chance(rng, 0.5);
}

}  // namespace

FaultProfile FaultProfile::draw(std::mt19937_64& rng, const Limits& limits) {
    FaultProfile p;
    if (chance(rng, 0.25)) return p;
    p.corrupt = rate(rng);
    p.drop = rate(rng);
    p.noise_bytes = chance(rng, 0.3) ? between(rng, 1, 6) : 0;
    p.from_host = chance(rng, 0.3);
    if (chance(rng, 0.15)) p.erase_time = limits.late_erase;
    if (chance(rng, 0.1)) p.config_delay_ms = limits.late_config_ms;
    if (chance(rng, 0.25)) draw_copies(rng, p);
    if (chance(rng, 0.3)) p.foreign = foreign_traffic(rng, limits.reply_ok_id);
    if (chance(rng, 0.2)) late_replies(rng, limits.reply_wait_ms, p.replies);
    if (chance(rng, 0.2)) flood(rng, p.replies);
    if (chance(rng, 0.2)) p.refused_block = between(rng, 0, limits.min_blocks - 1);
    if (chance(rng, 0.2)) p.physical_baud = chance(rng, 0.25) ? 115200 : 921600;
    p.back_to_back = chance(rng, 0.3);
    if (chance(rng, 0.04)) p.vanish_after = std::chrono::milliseconds(between(rng, 0, 150));
    return p;
}

void FaultProfile::apply(kova::sim::VirtualAdapter& sim, kova::sim::VirtualNode& node,
                         std::uint32_t flash_base, std::uint32_t block_size) const {
    kova::sim::Faults& f = sim.faults();
    f.corrupt_probability = corrupt;
    f.drop_probability = drop;
    f.noise_bytes = noise_bytes;
    f.line_faults_from_host = from_host;
    f.config_delay_ms = config_delay_ms;
    f.copies = copies;
    f.copy_delay_ms = copy_delay_ms;
    f.copy_delay_random = copy_random;
    sim.set_foreign_traffic(foreign);
    node.set_erase_time(erase_time);
    node.set_reply_faults(replies);
    if (refused_block) node.fail_block_address(flash_base + *refused_block * block_size);
}

std::vector<std::string> FaultProfile::names() const {
    std::vector<std::string> on;
    const auto add = [&on](bool is_on, const char* name) {
        if (is_on) on.push_back(name);
    };
    add(corrupt > 0 || drop > 0 || noise_bytes > 0, "line faults");
    add(erase_time.count() > 0, "late erase");
    add(config_delay_ms > 0, "late configuration");
    add(copies > 0 && !copy_random, "copies at fixed delays");
    add(copies > 0 && copy_random, "copies at random delays");
    add(foreign.rate_hz > 0, "another device");
    add(replies.delay_max.count() > 0, "late replies");
    add(replies.flood > 0, "floods");
    add(refused_block.has_value(), "a refused block");
    add(physical_baud > 0, "physical timing");
    add(back_to_back, "back to back");
    add(vanish_after.has_value(), "vanish");
    return on;
}

std::string FaultProfile::describe() const {
    char text[512];
    std::snprintf(
        text, sizeof text,
        "corrupt %g, drop %g, noise %u, from host %d, erase %lld ms, config delay %u ms, "
        "copies %u %s %u ms, foreign %u/s id 0x%X%s%s, replies late %lld-%lld ms every %u, "
        "flood %u%s%s, refused block %d, physical %u baud, back to back %d, vanish %s",
        corrupt, drop, noise_bytes, from_host, static_cast<long long>(erase_time.count()),
        config_delay_ms, copies, copy_random ? "up to" : "apart", copy_delay_ms, foreign.rate_hz,
        foreign.id, foreign.extended ? " extended" : "", foreign.remote ? " remote" : "",
        static_cast<long long>(replies.delay_min.count()),
        static_cast<long long>(replies.delay_max.count()), replies.delay_every, replies.flood,
        replies.flood_after_every_reply ? " after every reply" : " after a fail",
        replies.flood_with_ok ? " with ok" : "",
        refused_block ? static_cast<int>(*refused_block) + 1 : 0, physical_baud, back_to_back,
        vanish_after ? "yes" : "no");
    return text;
}

}  // namespace kova::soak

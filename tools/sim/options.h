// The command line of kova-sim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kova_sim/adapter.h"

namespace kova::sim {

struct FaultSettings {
    bool config_silent = false;
    std::uint32_t config_delay_ms = 0;
    bool config_wrong_id = false;
    double corrupt_probability = 0;
    double drop_probability = 0;
    std::uint32_t noise_bytes = 0;
    bool from_host = false;
    std::uint32_t copies = 0;
    std::uint32_t copy_delay_ms = 0;
    bool copy_delay_random = false;
    bool stop_reading = false;
};

struct SimOptions {
    AdapterOptions adapter;
    std::vector<NodeConfig> nodes;
    FaultSettings faults;
    ReplyFaults reply_faults;  // of every node
    ForeignTraffic foreign;
    std::vector<std::uint32_t> fail_indices;
    std::vector<std::uint32_t> fail_addresses;
    std::uint32_t fail_next = 0;
    std::string dump_dir;
    std::string control;  // a FIFO of test hooks, see control.h
    std::string log;      // every bus frame as a candump log line, see frame_log.h
};

// The program's exit code when it is to end at once (--help, a bad option).
std::optional<int> parse_options(int argc, char** argv, SimOptions& options);

void apply_faults(const FaultSettings& settings, Faults& faults);

}  // namespace kova::sim

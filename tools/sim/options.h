// The command line of kova-sim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kova_sim/adapter.h"

namespace kova::sim {

struct SimOptions {
    AdapterOptions adapter;
    std::vector<NodeConfig> nodes;
    FaultValues faults;        // of the adapter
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

}  // namespace kova::sim

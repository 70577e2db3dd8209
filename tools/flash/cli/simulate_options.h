// --simulate: how fast the virtual line runs and what the virtual node does wrong.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kova::flash {

// The virtual line of --simulate runs this fast unless --baud says otherwise.
constexpr std::uint32_t kSimulatedBaud = 2000000;

struct SimulateOptions {
    std::size_t fail_block = 0;  // from 1; 0: no failure
    unsigned fail_times = 1;     // how many writes of that block fail
};

}  // namespace kova::flash

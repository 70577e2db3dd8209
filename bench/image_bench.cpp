// A whole image, 256 KiB in 1 KiB blocks, written to the virtual node.
//  - Physical timing on (115200 and 921600 baud, 500 kbit/s bus): image bytes per second
//    and the ratio of the protocol's limit on that line and bus to the time taken; the
//    minimal host beside it shows what a host without overhead reaches.
//  - Physical timing off: over the bare pty, the ratio of the minimal host's time (the
//    floor) to the library's, measured in turns on fresh virtual adapters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "block_records.h"
#include "image_plan.h"
#include "kova.h"
#include "kova_sim/adapter.h"
#include "minimal_host.h"

namespace {

using namespace kova::bench;

constexpr std::uint32_t kPtyBaud = 921600;  // the pty does not pace; any valid rate

struct Sim {
    explicit Sim(bool physical, std::uint32_t baud)
        : adapter({physical, physical ? baud : 0, kBusBitrate, 1}),
          node(adapter.add_node({kNode, kFlashBase, kImageSize})) {}
    void require_image() const {
        if (node.flash() != image()) throw std::runtime_error("node flash differs from the image");
    }
    kova::sim::VirtualAdapter adapter;
    kova::sim::VirtualNode& node;
};

double library_seconds(bool physical, std::uint32_t baud) {
    Sim sim(physical, baud);
    if (!KOVA_OpenDevice(sim.adapter.port_number(), baud)) throw std::runtime_error("open failed");
    const bool ready = KOVA_Init(kBusBitrate, kCommandTable) == KOVA_OK;
    const double took = ready ? library_write_seconds() : -1;
    KOVA_CloseDevice();
    if (took < 0) throw std::runtime_error(ready ? "KOVA_Write failed" : "KOVA_Init failed");
    sim.require_image();
    return took;
}

double minimal_seconds(bool physical, std::uint32_t baud) {
    const auto blocks = image_records();
    Sim sim(physical, baud);
    MinimalHost host(sim.adapter.device_path());
    const auto start = std::chrono::steady_clock::now();
    for (const auto& records : blocks) {
        if (!host.write_block(kNode, records)) throw std::runtime_error("block not accepted");
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    sim.require_image();
    return took.count();
}

void BM_ImagePhysical(benchmark::State& state) {
    const auto baud = static_cast<std::uint32_t>(state.range(0));
    const double limit = image_limit_seconds(baud);
    double library = 0, minimal = 0;
    try {
        for (auto _ : state) {
            library = library_seconds(true, baud);
            minimal = minimal_seconds(true, baud);
            state.SetIterationTime(library);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    state.counters["image_Bps"] = kImageSize / library;
    state.counters["limit_Bps"] = kImageSize / limit;
    state.counters["ratio"] = limit / library;
    state.counters["minimal_ratio"] = limit / minimal;
}
BENCHMARK(BM_ImagePhysical)
    ->ArgName("baud")
    ->Arg(115200)
    ->Arg(921600)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The pty's own write cost swings by a factor of two from run to run, so the figure is
// the median of the ratios of back-to-back pairs.
void BM_ImagePty(benchmark::State& state) {
    double library = 0, floor = 0;
    std::vector<double> ratios;
    try {
        for (auto _ : state) {
            const double floor_run = minimal_seconds(false, kPtyBaud);
            const double library_run = library_seconds(false, kPtyBaud);
            floor += floor_run;
            library += library_run;
            ratios.push_back(floor_run / library_run);
            state.SetIterationTime(library_run);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    std::sort(ratios.begin(), ratios.end());
    const auto runs = static_cast<double>(ratios.size());
    state.counters["image_Bps"] = kImageSize * runs / library;
    state.counters["floor_Bps"] = kImageSize * runs / floor;
    state.counters["ratio"] = ratios[ratios.size() / 2];
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_max"] = ratios.back();
}
BENCHMARK(BM_ImagePty)->UseManualTime()->Iterations(11)->Unit(benchmark::kMillisecond);

}  // namespace

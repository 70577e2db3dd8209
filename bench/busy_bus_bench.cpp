// Node checks while another node sends 3000 frames a second, at 921600 baud with
// physical timing and a host whose callback takes its time over every frame: every
// check must get its answer (target: 0 lost among 1000), and the round trip is measured.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "kova.h"
#include "kova_sim/adapter.h"

namespace {

constexpr std::uint32_t kLineBaud = 921600;
constexpr int kChecks = 1000;

void KOVA_CALL slow_callback(void*, const void*, uint32_t) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(150);
    while (std::chrono::steady_clock::now() < end) {
    }
}

void BM_NodeChecksOnABusyBus(benchmark::State& state) {
    kova::sim::VirtualAdapter sim({true, kLineBaud, 500000, 11});
    kova::sim::NodeConfig config;
    config.address = 2;
    sim.add_node(config);
    if (!KOVA_OpenDevice(sim.port_number(), kLineBaud) ||
        KOVA_Init(500000, kova::sim::kDefaultCommands.data()) != KOVA_OK) {
        state.SkipWithError("open failed");
        return;
    }
    kova::sim::ForeignTraffic other;
    other.rate_hz = 3000;
    other.id = 0x70E;
    other.extended = true;
    sim.set_foreign_traffic(other);
    SetRxPackageCallBack(&slow_callback, nullptr);
    int lost = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kChecks; ++i) {
            std::uint32_t w1 = 0, w2 = 0;
            lost += KOVA_NodeCheck(2, &w1, &w2, 200) != KOVA_OK;
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count() / kChecks);
    }
    SetRxPackageCallBack(nullptr, nullptr);
    state.counters["lost"] = lost;
    state.counters["checks"] = static_cast<double>(kChecks * state.iterations());
    state.counters["foreign_frames"] = static_cast<double>(sim.counters().foreign_frames);
    KOVA_CloseDevice();
}
BENCHMARK(BM_NodeChecksOnABusyBus)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

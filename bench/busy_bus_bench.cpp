// Node checks at 921600 baud with physical timing, in turns on one virtual adapter:
//  - bare: a quiet bus, no callback;
//  - quiet: a quiet bus, a host callback that takes 150 us over every frame;
//  - busy: that callback while another node sends 3000 frames a second.
// Every check must get its answer (target: 0 lost), a busy bus may cost a check at most
// 1.2 times a quiet one, and the callback may add to a check no more than its own time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "kova.h"
#include "kova_sim/adapter.h"

namespace {

constexpr std::uint32_t kLineBaud = 921600;
constexpr int kChecksPerTurn = 200;
constexpr int kTurns = 5;
constexpr auto kCallbackTime = std::chrono::microseconds(150);

void KOVA_CALL slow_callback(void*, const void*, uint32_t) {
    const auto end = std::chrono::steady_clock::now() + kCallbackTime;
    while (std::chrono::steady_clock::now() < end) {
    }
}

struct Turns {
    double seconds = 0;
    int checks = 0;
    int lost = 0;

    double mean_ms() const { return seconds * 1e3 / checks; }
};

void check_turn(Turns& turns) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kChecksPerTurn; ++i) {
        std::uint32_t w1 = 0, w2 = 0;
        turns.lost += KOVA_NodeCheck(2, &w1, &w2, 200) != KOVA_OK;
    }
    turns.seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    turns.checks += kChecksPerTurn;
}

void set_traffic(kova::sim::VirtualAdapter& sim, std::uint32_t rate_hz) {
    kova::sim::ForeignTraffic other;
    other.rate_hz = rate_hz;
    other.id = 0x70E;
    other.extended = true;
    sim.set_foreign_traffic(other);
}

void BM_NodeChecks(benchmark::State& state) {
    kova::sim::VirtualAdapter sim({true, kLineBaud, 500000, 11});
    kova::sim::NodeConfig config;
    config.address = 2;
    sim.add_node(config);
    if (!KOVA_OpenDevice(sim.port_number(), kLineBaud) ||
        KOVA_Init(500000, kova::sim::kDefaultCommands.data()) != KOVA_OK) {
        state.SkipWithError("open failed");
        return;
    }
    Turns bare, quiet, busy;
    for (auto _ : state) {
        for (int turn = 0; turn < kTurns; ++turn) {
            check_turn(bare);
            SetRxPackageCallBack(&slow_callback, nullptr);
            check_turn(quiet);
            set_traffic(sim, 3000);
            check_turn(busy);
            set_traffic(sim, 0);
            SetRxPackageCallBack(nullptr, nullptr);
            // The frames of the busy turn still on their way reach no quiet one.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        state.SetIterationTime(busy.seconds / busy.checks);
    }
    state.counters["lost"] = bare.lost + quiet.lost + busy.lost;
    state.counters["checks"] = bare.checks + quiet.checks + busy.checks;
    state.counters["foreign_frames"] = static_cast<double>(sim.counters().foreign_frames);
    state.counters["bare_ms"] = bare.mean_ms();
    state.counters["quiet_ms"] = quiet.mean_ms();
    state.counters["busy_ms"] = busy.mean_ms();
    state.counters["busy_ratio"] = busy.mean_ms() / quiet.mean_ms();
    const double callback_ms = std::chrono::duration<double, std::milli>(kCallbackTime).count();
    state.counters["callback_ms"] = callback_ms;
    state.counters["callback_ratio"] = (quiet.mean_ms() - bare.mean_ms()) / callback_ms;
    KOVA_CloseDevice();
}
BENCHMARK(BM_NodeChecks)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

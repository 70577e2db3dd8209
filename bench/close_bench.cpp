// KOVA_CloseDevice on a silent line: the reader thread must end at once, so the call
// takes its 60 ms pause after closing the port and little more.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "kova.h"
#include "pty.h"

namespace {

constexpr std::uint32_t kLineBaud = 115200;

void BM_CloseDeviceSilentLine(benchmark::State& state) {
    kova::test::Pty pty;
    double worst = 0;
    for (auto _ : state) {
        if (!KOVA_OpenDevice(pty.port(), kLineBaud)) {
            state.SkipWithError("open failed");
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        KOVA_CloseDevice();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        worst = std::max(worst, took.count());
    }
    state.counters["worst_ms"] = worst * 1e3;
}
BENCHMARK(BM_CloseDeviceSilentLine)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

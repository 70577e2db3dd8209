// What copies of the bus frames cost a block: 16 KiB of the image in 1 KiB blocks at
// 921600 baud with physical timing, erase included, on a clean bus and with one copy of
// every frame D ms late. When the library cannot be sure of a verdict the node is erased
// and written again, as the flasher does; the figure is the time per block beyond the
// clean bus's, restarts included, and the same of the pass that held, once the copies were
// learned (expected: about D and 10 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "block_records.h"
#include "image_plan.h"
#include "kova.h"
#include "kova_sim/adapter.h"

namespace {

using namespace kova::bench;

constexpr std::uint32_t kLineBaud = 921600;
constexpr std::uint32_t kBytes = 16 * 1024;
constexpr std::uint32_t kBlocks = kBytes / kBlockSize;

constexpr std::uint32_t kEraseTimeoutMs = 10000;
constexpr int kStartsAtMost = 4;

struct Written {
    double seconds = 0;
    double last_pass_seconds = 0;  // the erase and write that held: copies learned by then
    int restarts = 0;
};

// Erases the node and writes every block; false when a verdict was not certain, and
// the node must be erased and written again.
bool erase_and_write() {
    if (KOVA_Erase(kNode, 0, kEraseTimeoutMs) != KOVA_OK) return false;
    for (std::uint32_t at = 0; at < kBytes; at += kBlockSize) {
        if (KOVA_Write(kNode, kFlashBase + at, &image()[at], kBlockSize, kReplyTimeoutMs) !=
            KOVA_OK) {
            return false;
        }
    }
    return true;
}

Written write_image(std::uint32_t copy_delay_ms) {
    kova::sim::VirtualAdapter sim({true, kLineBaud, kBusBitrate, 1});
    kova::sim::VirtualNode& node = sim.add_node({kNode, kFlashBase, kImageSize});
    sim.faults().copies = copy_delay_ms > 0 ? 1 : 0;
    sim.faults().copy_delay_ms = copy_delay_ms;
    if (!KOVA_OpenDevice(sim.port_number(), kLineBaud) ||
        KOVA_Init(kBusBitrate, kCommandTable) != KOVA_OK) {
        KOVA_CloseDevice();
        throw std::runtime_error("open failed");
    }
    Written w;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto pass = start;
    while (!erase_and_write()) {
        if (++w.restarts == kStartsAtMost) {
            KOVA_CloseDevice();
            throw std::runtime_error("the image was not written");
        }
        pass = Clock::now();
    }
    const auto end = Clock::now();
    w.seconds = std::chrono::duration<double>(end - start).count();
    w.last_pass_seconds = std::chrono::duration<double>(end - pass).count();
    KOVA_CloseDevice();
    const std::vector<std::uint8_t> flash = node.flash();
    if (!std::equal(image().begin(), image().begin() + kBytes, flash.begin()))
        throw std::runtime_error("node flash differs from the image");
    return w;
}

void BM_BlocksWithCopies(benchmark::State& state) {
    const auto delay_ms = static_cast<std::uint32_t>(state.range(0));
    Written clean, copies;
    try {
        for (auto _ : state) {
            clean = write_image(0);
            copies = write_image(delay_ms);
            state.SetIterationTime(copies.seconds);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    state.counters["delay_ms"] = delay_ms;
    state.counters["clean_block_ms"] = clean.seconds * 1e3 / kBlocks;
    state.counters["copies_block_ms"] = copies.seconds * 1e3 / kBlocks;
    state.counters["extra_block_ms"] = (copies.seconds - clean.seconds) * 1e3 / kBlocks;
    state.counters["learned_extra_block_ms"] =
        (copies.last_pass_seconds - clean.last_pass_seconds) * 1e3 / kBlocks;
    state.counters["restarts"] = copies.restarts;
}
BENCHMARK(BM_BlocksWithCopies)
    ->ArgName("copy_delay_ms")
    ->Arg(5)
    ->Arg(20)
    ->Arg(50)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

// A whole image, 256 KiB in 1 KiB blocks, written to the virtual node.
//  - Physical timing on (115200 and 921600 baud, 500 kbit/s bus): image bytes per second
//    and the ratio of the protocol's limit on that line and bus to the time taken; the
//    minimal host beside it shows what a host without overhead reaches.
//  - Physical timing off: over the bare pty, the ratio of the minimal host's time (the
//    floor) to the library's, measured in turns on fresh virtual adapters.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <stdexcept>
#include <vector>

#include "block_records.h"
#include "can_bits.h"
#include "kova.h"
#include "kova_sim/adapter.h"
#include "kova_sim/can_frame.h"
#include "minimal_host.h"
#include "protocol_limit.h"

namespace {

using kova::bench::LineAndBus;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kImageSize = 256 * 1024;
constexpr std::uint32_t kBlockSize = 1024;
constexpr std::uint32_t kFlashBase = 0x08000000;
constexpr std::uint16_t kNode = 1;
constexpr std::uint32_t kBusBitrate = 500000;
constexpr std::uint32_t kReplyTimeoutMs = 1000;
constexpr std::uint32_t kPtyBaud = 921600;  // the pty does not pace; any valid rate

const std::vector<std::uint8_t>& image() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::mt19937 rng(42);
        std::vector<std::uint8_t> b(kImageSize);
        for (auto& x : b) x = static_cast<std::uint8_t>(rng());
        return b;
    }();
    return bytes;
}

std::vector<std::vector<CANMessage>> image_records() {
    std::vector<std::vector<CANMessage>> blocks;
    for (std::uint32_t at = 0; at < kImageSize; at += kBlockSize) {
        blocks.push_back(
            kova::bench::block_records(kNode, kFlashBase + at, &image()[at], kBlockSize));
    }
    return blocks;
}

double limit_seconds(const LineAndBus& link) {
    const CANMessage reply = kova::bench::reply_record(kNode, kova::bench::kReplyOk);
    double total = 0;
    for (const auto& records : image_records()) {
        total += kova::bench::block_limit_seconds(records, reply, link);
    }
    return total;
}

// The virtual bus times frames by its own bit count; a limit from another count would
// compare the library with a different bus.
bool bus_model_agrees() {
    std::vector<CANMessage> all = {kova::bench::reply_record(kNode, kova::bench::kReplyOk)};
    for (const auto& records : image_records())
        all.insert(all.end(), records.begin(), records.end());
    for (const CANMessage& r : all) {
        const std::uint32_t ours = kova::bench::extended_frame_bus_bits(r.ID, r.Data, r.DataLen);
        if (ours != kova::sim::frame_bits(kova::sim::frame_from_record(r))) return false;
    }
    return true;
}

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

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double library_seconds(bool physical, std::uint32_t baud) {
    Sim sim(physical, baud);
    if (!KOVA_OpenDevice(sim.adapter.port_number(), baud)) throw std::runtime_error("open failed");
    if (KOVA_Init(kBusBitrate, kova::bench::kCommandTable) != KOVA_OK) {
        KOVA_CloseDevice();
        throw std::runtime_error("init failed");
    }
    const auto start = Clock::now();
    std::int32_t result = KOVA_OK;
    for (std::uint32_t at = 0; at < kImageSize && result == KOVA_OK; at += kBlockSize) {
        result = KOVA_Write(kNode, kFlashBase + at, &image()[at], kBlockSize, kReplyTimeoutMs);
    }
    const double took = seconds_since(start);
    KOVA_CloseDevice();
    if (result != KOVA_OK) throw std::runtime_error("KOVA_Write failed");
    sim.require_image();
    return took;
}

double minimal_seconds(bool physical, std::uint32_t baud) {
    const auto blocks = image_records();
    Sim sim(physical, baud);
    kova::bench::MinimalHost host(sim.adapter.device_path());
    const auto start = Clock::now();
    for (const auto& records : blocks) {
        if (!host.write_block(kNode, records)) throw std::runtime_error("block refused");
    }
    const double took = seconds_since(start);
    sim.require_image();
    return took;
}

void BM_ImagePhysical(benchmark::State& state) {
    const auto baud = static_cast<std::uint32_t>(state.range(0));
    if (!bus_model_agrees()) {
        state.SkipWithError("frame bit counts differ from the virtual bus");
        return;
    }
    const double limit = limit_seconds({baud, kBusBitrate});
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

void BM_ImagePty(benchmark::State& state) {
    double library = 0, floor = 0;
    try {
        for (auto _ : state) {
            floor += minimal_seconds(false, kPtyBaud);
            const double took = library_seconds(false, kPtyBaud);
            library += took;
            state.SetIterationTime(took);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["image_Bps"] = kImageSize * runs / library;
    state.counters["floor_Bps"] = kImageSize * runs / floor;
    state.counters["ratio"] = floor / library;
}
BENCHMARK(BM_ImagePty)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

// The CPU a host spends on each bus frame it receives, against a bare loop: kova-sim in
// its own process sends 3000 frames a second of another device (physical timing, line at
// 2 Mbaud), and this process, with nothing else running in it, takes them
//  - with RecvCANMessage in a loop (the reader thread hands each frame to the caller),
//  - through the package callback (the reader thread alone),
//  - with a bare loop of blocking read() calls on the pty and the same decoder.
// Process CPU time per frame; the figure is the median of the ratios of back-to-back
// rounds (target: RecvCANMessage at most 1.3 times the bare loop).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kova.h"
#include "serial/framing.h"
#include "sim_process.h"

namespace {

using kova::bench::SimProcess;

constexpr std::uint32_t kLineBaud = 2000000;
constexpr int kFrames = 3000;  // a second of the flood a round
constexpr int kRounds = 5;
constexpr std::uint32_t kRecordSize = sizeof(CANMessage);

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU seconds per frame over kFrames frames, counted from the first one.
double recv_loop() {
    CANMessage m{};
    if (RecvCANMessage(&m, 2000) != KOVA_OK) throw std::runtime_error("no frame came");
    const double start = cpu_seconds();
    for (int i = 0; i < kFrames; ++i) {
        if (RecvCANMessage(&m, 2000) != KOVA_OK) throw std::runtime_error("the flood stopped");
    }
    return (cpu_seconds() - start) / kFrames;
}

std::atomic<int> g_called{0};

void KOVA_CALL count_frame(void*, const void*, uint32_t) {
    g_called.fetch_add(1, std::memory_order_relaxed);
}

double callback_loop() {
    g_called = 0;
    SetRxPackageCallBack(&count_frame, nullptr);
    while (g_called == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double start = cpu_seconds();
    const int first = g_called;
    while (g_called - first < kFrames) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int frames = g_called - first;
    const double took = cpu_seconds() - start;
    SetRxPackageCallBack(nullptr, nullptr);
    return took / frames;
}

double library_loop(const SimProcess& sim, bool callback) {
    if (!KOVA_OpenDevice(sim.port(), kLineBaud)) throw std::runtime_error("open failed");
    double per_frame = -1;
    try {
        per_frame = callback ? callback_loop() : recv_loop();
    } catch (...) {
        KOVA_CloseDevice();
        throw;
    }
    KOVA_CloseDevice();
    return per_frame;
}

class BareLoop {
  public:
    explicit BareLoop(const std::string& device) {
        fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("cannot open " + device);
        termios t{};
        tcgetattr(fd_, &t);
        cfmakeraw(&t);
        t.c_cc[VMIN] = 1;  // a read waits for what comes
        t.c_cc[VTIME] = 0;
        tcsetattr(fd_, TCSANOW, &t);
    }
    ~BareLoop() { ::close(fd_); }
    BareLoop(const BareLoop&) = delete;
    BareLoop& operator=(const BareLoop&) = delete;

    double run() {
        take(1);
        const double start = cpu_seconds();
        take(kFrames);
        return (cpu_seconds() - start) / kFrames;
    }

  private:
    void take(int frames) {
        std::uint8_t chunk[1024];
        while (frames > 0) {
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n <= 0) throw std::runtime_error("the flood stopped");
            for (ssize_t i = 0; i < n; ++i) {
                std::uint32_t length = 0;
                if (kova::serial::unpack_byte(decoder_, chunk[i], {}, receive_.data(),
                                              kova::serial::kBufferSize, length) &&
                    length == kRecordSize) {
                    --frames;
                }
            }
        }
    }

    int fd_ = -1;
    kova::serial::DecoderState decoder_;
    std::vector<std::uint8_t> receive_ = std::vector<std::uint8_t>(kova::serial::kBufferSize);
};

double bare_loop(const SimProcess& sim) {
    BareLoop loop(sim.device());
    return loop.run();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_ReceiveCpuPerFrame(benchmark::State& state) {
    std::vector<double> recv_ratios, callback_ratios;
    std::vector<double> bare, recv, callback;
    try {
        SimProcess sim({"--physical", "--line-baud", std::to_string(kLineBaud), "--foreign-rate",
                        "3000", "--foreign-extended", "--foreign-id", "0x70E"});
        for (auto _ : state) {
            for (int round = 0; round < kRounds; ++round) {
                bare.push_back(bare_loop(sim));
                recv.push_back(library_loop(sim, false));
                callback.push_back(library_loop(sim, true));
                recv_ratios.push_back(recv.back() / bare.back());
                callback_ratios.push_back(callback.back() / bare.back());
            }
            state.SetIterationTime(median(recv) * kFrames);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    state.counters["bare_us"] = median(bare) * 1e6;
    state.counters["recv_us"] = median(recv) * 1e6;
    state.counters["callback_us"] = median(callback) * 1e6;
    state.counters["recv_ratio"] = median(recv_ratios);
    state.counters["callback_ratio"] = median(callback_ratios);
}
BENCHMARK(BM_ReceiveCpuPerFrame)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

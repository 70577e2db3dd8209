// dlopen and dlclose libkova.so 100 times with the port open (a pseudo-terminal),
// frames streaming in and a callback installed: dlclose must neither hang nor crash,
// must really unload the library, no callback may run once it has returned, and no
// thread or descriptor may be left behind. Runs under AddressSanitizer too.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "kova.h"
#include "pty.h"
#include "watchdog.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kLoops = 100;
constexpr std::uint32_t kRate = 115200;
constexpr auto kFirstFrameWithin = 3s;
constexpr auto kNoProgressLimit = 60s;

// A bus frame whose record bytes and sum need no stuffing, framed by hand so that the
// test shares no code with the library it loads.
std::vector<std::uint8_t> frame_packet() {
    const std::uint8_t record[16] = {0x21, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 0, 1, 0};
    std::vector<std::uint8_t> packet = {0xAA, 0xAA};
    std::uint8_t sum = 0;
    for (std::uint8_t b : record) {
        packet.push_back(b);
        sum = static_cast<std::uint8_t>(sum + b);
    }
    packet.insert(packet.end(), {sum, 0x55, 0x55});  // sum 0x4E
    return packet;
}

// The iteration whose dlclose returned last; a callback of that one or an earlier one is
// late. Each iteration's number travels as the callback's user pointer.
std::atomic<std::intptr_t> g_closed{-1};
std::atomic<std::intptr_t> g_last_seen{-1};
std::atomic<int> g_late{0};
std::atomic<long> g_frames{0};

void on_frame(void* user, const void*, std::uint32_t) {
    const auto iteration = reinterpret_cast<std::intptr_t>(user);
    if (iteration <= g_closed) ++g_late;
    g_last_seen = iteration;
    ++g_frames;
}

// Writes a frame every millisecond, whether the library reads or not (each open
// flushes what piled up meanwhile).
class Streamer {
  public:
    explicit Streamer(const kova::test::Pty& pty) : pty_(pty), thread_([this] { Run(); }) {}
    ~Streamer() {
        stop_ = true;
        thread_.join();
    }

  private:
    void Run() {
        const std::vector<std::uint8_t> packet = frame_packet();
        while (!stop_) {
            pty_.write(packet);
            std::this_thread::sleep_for(1ms);
        }
    }
    const kova::test::Pty& pty_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

int entries_in(const char* dir) {
    DIR* d = opendir(dir);
    if (!d) return -1;
    int n = 0;
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

int thread_count() {
    return entries_in("/proc/self/task");
}
int descriptor_count() {
    return entries_in("/proc/self/fd");
}

template <typename F>
F* symbol(void* library, const char* name) {
    return reinterpret_cast<F*>(dlsym(library, name));
}

struct Unloads {
    int streamed = 0;  // iterations whose instance delivered frames before its unload
    int unloaded = 0;  // iterations after which the library was gone from the process
    double close_ms_max = 0;
};

void load_open_unload(std::intptr_t iteration, std::int32_t port, Unloads& u) {
    void* library = dlopen(KOVA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto* open = symbol<decltype(KOVA_OpenDevice)>(library, "KOVA_OpenDevice");
    auto* set_callback = symbol<decltype(SetRxPackageCallBack)>(library, "SetRxPackageCallBack");
    ASSERT_TRUE(open && set_callback);
    set_callback(&on_frame, reinterpret_cast<void*>(iteration));
    EXPECT_EQ(open(port, kRate), 1);
    const auto until = Clock::now() + kFirstFrameWithin;
    while (g_last_seen != iteration && Clock::now() < until) std::this_thread::sleep_for(1ms);
    u.streamed += g_last_seen == iteration;

    const auto start = Clock::now();
    EXPECT_EQ(dlclose(library), 0);
    g_closed = iteration;
    const std::chrono::duration<double, std::milli> took = Clock::now() - start;
    u.close_ms_max = std::max(u.close_ms_max, took.count());
    // RTLD_NOLOAD finds the library only if dlclose left it mapped.
    void* still = dlopen(KOVA_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (still) {
        dlclose(still);
    } else {
        ++u.unloaded;
    }
}

TEST(Unload, DlcloseWithThePortOpenAndFramesStreaming) {
    kova::test::Pty pty;
    Streamer streamer(pty);
    // No progress for this long, for instance inside dlclose, ends the process.
    kova::test::Watchdog watchdog(kNoProgressLimit, "unload_test: no progress, giving up");
    const int threads_before = thread_count();
    const int descriptors_before = descriptor_count();

    Unloads u;
    for (std::intptr_t i = 0; i < kLoops && !HasFatalFailure(); ++i) {
        load_open_unload(i, pty.port(), u);
        watchdog.progress();
    }
    std::this_thread::sleep_for(200ms);  // a late callback would come now

    std::printf("%d dlopen, open, dlclose; dlclose %.1f ms at most; %ld frames received\n", kLoops,
                u.close_ms_max, g_frames.load());
    EXPECT_EQ(g_late, 0) << "callbacks after dlclose returned";
    EXPECT_EQ(u.unloaded, kLoops) << "dlclose left the library loaded";
    EXPECT_EQ(u.streamed, kLoops) << "iterations that received no frame";
    EXPECT_EQ(thread_count(), threads_before);
    EXPECT_EQ(descriptor_count(), descriptors_before);
}

}  // namespace

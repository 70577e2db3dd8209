// Unloading kova.dll with the port open and frames streaming in: FreeLibrary must
// neither hang nor crash, and no callback may run once it has returned. Also the
// process ending with the port open (ExitProcess tears the DLL down without threads).
#include <gtest/gtest.h>
#include <windows.h>
// after windows.h, which it needs
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "com_pair.h"
#include "frames.h"
#include "kova.h"

namespace {

using kova::test::PeerPort;

constexpr uint32_t kRate = 115200;
constexpr int kLoops = 100;
constexpr DWORD kWatchdogMs = 150000;
constexpr char kChildFlag[] = "--exit-with-port-open";

struct Api {
    HMODULE dll = nullptr;
    decltype(&KOVA_OpenDevice) open = nullptr;
    decltype(&SetRxPackageCallBack) set_callback = nullptr;
    decltype(&KOVA_ScanDevice) scan = nullptr;

    bool load() {
        dll = LoadLibraryW(L"kova.dll");
        if (!dll) return false;
        find(open, "KOVA_OpenDevice");
        find(set_callback, "SetRxPackageCallBack");
        find(scan, "KOVA_ScanDevice");
        return open && set_callback && scan;
    }

    template <typename F>
    void find(F& f, const char* name) {
        // Through void(*)() : FARPROC's own type does not match any export's.
        f = reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(dll, name)));
    }
};

// The iteration whose FreeLibrary returned last; a callback of that one or an earlier
// one is late. Each iteration's number travels as the callback's user pointer.
std::atomic<intptr_t> g_freed{-1};
std::atomic<intptr_t> g_last_seen{-1};
std::atomic<int> g_late{0};
std::atomic<long> g_frames{0};

void KOVA_CALL on_frame(void* user, const void*, uint32_t) {
    const auto iteration = reinterpret_cast<intptr_t>(user);
    if (iteration <= g_freed) ++g_late;
    g_last_seen = iteration;
    ++g_frames;
}

// Writes frames to the peer end until stopped, whether the library reads or not.
class Streamer {
  public:
    explicit Streamer(std::int32_t peer_com) : peer_(peer_com), thread_([this] { run(); }) {}
    ~Streamer() {
        stop_ = true;
        thread_.join();
    }

  private:
    void run() {
        const auto packet = kova::test::plain_packet(kova::test::plain_frame(0x21));
        while (!stop_) {
            peer_.write(packet);
            Sleep(1);
        }
    }
    PeerPort peer_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Ends the process if the test itself hangs, for instance inside FreeLibrary: a plain
// exit would need the loader lock that the hanging unload holds.
class Watchdog {
  public:
    Watchdog() : done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        thread_ = std::thread([this] {
            if (WaitForSingleObject(done_, kWatchdogMs) == WAIT_OBJECT_0) return;
            std::fprintf(stderr, "unload_test: no progress for %lu ms, giving up\n", kWatchdogMs);
            std::fflush(stderr);
            TerminateProcess(GetCurrentProcess(), 3);
        });
    }
    ~Watchdog() {
        SetEvent(done_);
        thread_.join();
        CloseHandle(done_);
    }

  private:
    HANDLE done_;
    std::thread thread_;
};

int thread_count() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 e{};
    e.dwSize = sizeof e;
    int n = 0;
    for (BOOL more = Thread32First(snap, &e); more; more = Thread32Next(snap, &e)) {
        n += e.th32OwnerProcessID == GetCurrentProcessId();
    }
    CloseHandle(snap);
    return n;
}

// Wine answers GetProcessHandleCount with 0; its system handle table is exact.
DWORD handle_count() {
    DWORD n = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &n) && n > 0) return n;
    struct Entry {
        ULONG pid;
        UCHAR type;
        UCHAR flags;
        USHORT handle;
        void* object;
        ACCESS_MASK access;
    };
    using Query = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
    const auto query = reinterpret_cast<Query>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    constexpr ULONG kSystemHandleInformation = 16;
    std::vector<ULONG_PTR> table(1 << 18);
    ULONG length = 0;
    if (!query || query(kSystemHandleInformation, table.data(),
                        static_cast<ULONG>(table.size() * sizeof table[0]), &length) != 0) {
        return 0;
    }
    const ULONG count = *reinterpret_cast<ULONG*>(table.data());
    const auto* entries = reinterpret_cast<const Entry*>(table.data() + 1);
    for (ULONG i = 0; i < count; ++i) n += entries[i].pid == GetCurrentProcessId();
    return n;
}

struct Unloads {
    int streamed = 0;  // iterations whose instance received frames before its unload
    ULONGLONG free_ms_total = 0;
    ULONGLONG free_ms_max = 0;
};

// One load, open and unload with this iteration's number on the callback.
void load_open_unload(intptr_t iteration, std::int32_t port, Unloads& u) {
    Api api;
    ASSERT_TRUE(api.load());
    api.set_callback(&on_frame, reinterpret_cast<void*>(iteration));
    api.scan(nullptr);  // as hosts do before they open
    EXPECT_EQ(api.open(port, kRate), 1);
    u.streamed += kova::test::eventually([&] { return g_last_seen == iteration; }, 3000);
    const ULONGLONG start = GetTickCount64();
    EXPECT_TRUE(FreeLibrary(api.dll));
    g_freed = iteration;
    const ULONGLONG took = GetTickCount64() - start;
    u.free_ms_total += took;
    u.free_ms_max = std::max(u.free_ms_max, took);
}

TEST(Unload, FreeLibraryWithThePortOpenAndFramesStreaming) {
    const std::int32_t port = kova::test::library_com();
    Streamer streamer(kova::test::peer_com());
    Watchdog watchdog;

    const int threads_before = thread_count();
    const DWORD handles_before = handle_count();
    Unloads warm_up;
    load_open_unload(0, port, warm_up);  // the thread pool's threads stay after the first use
    const int threads_warm = thread_count();
    const DWORD handles_warm = handle_count();

    Unloads u;
    const ULONGLONG start = GetTickCount64();
    for (intptr_t i = 1; i <= kLoops && !HasFatalFailure(); ++i) load_open_unload(i, port, u);
    const ULONGLONG elapsed = GetTickCount64() - start;
    Sleep(200);  // a late callback would come now

    const int threads_after = thread_count();
    const DWORD handles_after = handle_count();
    std::printf(
        "%d loads, opens and unloads in %llu ms; FreeLibrary %.1f ms on average, %llu ms "
        "at most; %ld frames received\n",
        kLoops, elapsed, static_cast<double>(u.free_ms_total) / kLoops, u.free_ms_max,
        g_frames.load());
    std::printf("threads %d before, %d after the first unload, %d after the loop\n", threads_before,
                threads_warm, threads_after);
    std::printf("handles %lu before, %lu after the first unload, %lu after the loop\n",
                handles_before, handles_warm, handles_after);

    EXPECT_EQ(g_late, 0) << "callbacks ran after FreeLibrary had returned";
    EXPECT_EQ(u.streamed, kLoops) << "frames did not reach every loaded instance";
    // Each leaked event or port handle would add at least one per unload.
    EXPECT_LT(handles_after, handles_warm + kLoops / 4);
    EXPECT_LE(threads_after, threads_warm + 4);
}

// The child: opens the port and returns from main with it open.
int exit_with_port_open() {
    Api api;
    if (!api.load()) return 10;
    api.set_callback(&on_frame, nullptr);
    if (api.open(kova::test::library_com(), kRate) != 1) return 11;
    if (!kova::test::eventually([] { return g_frames > 0; }, 3000)) return 12;
    return 0;
}

TEST(Unload, ProcessEndsPromptlyWithThePortOpen) {
    Streamer streamer(kova::test::peer_com());
    wchar_t exe[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
    std::wstring command = L"\"" + std::wstring(exe) + L"\" " +
                           std::wstring(kChildFlag, kChildFlag + std::strlen(kChildFlag));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &si, &pi));
    const DWORD waited = WaitForSingleObject(pi.hProcess, 30000);
    if (waited != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 4);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(waited, WAIT_OBJECT_0) << "the process hung in the DLL's teardown";
    EXPECT_EQ(code, 0u);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], kChildFlag) == 0) return exit_with_port_open();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

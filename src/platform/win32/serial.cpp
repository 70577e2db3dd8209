// Serial ports on Win32: a COM device opened for overlapped I/O, each direction with
// its own OVERLAPPED record and auto-reset event. A write or read that goes pending is
// waited for here, so no operation outlives the call that started it.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "platform/platform.h"

namespace kova::platform {
namespace {

static_assert(sizeof(DCB) == 28, "the line settings are a 28-byte DCB");

constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
static_assert(kPurgeAll == 0xF);

SysError failed() {
    return GetLastError();
}

// One direction's completion record, armed afresh for every operation.
struct Overlapped {
    OVERLAPPED ov{};
    HANDLE event;

    OVERLAPPED* arm() {
        ResetEvent(event);
        ov = OVERLAPPED{};
        ov.hEvent = event;
        return &ov;
    }
};

class Win32Port final : public SerialPort {
  public:
    Win32Port(HANDLE h, HANDLE write_event, HANDLE read_event)
        : h_(h), write_{{}, write_event}, read_{{}, read_event} {}
    ~Win32Port() override {
        CloseHandle(h_);
        CloseHandle(write_.event);
        CloseHandle(read_.event);
    }

    void purge() override { PurgeComm(h_, kPurgeAll); }

    SysError set_queues(std::uint32_t in, std::uint32_t out) override {
        return SetupComm(h_, in, out) ? kNoError : failed();
    }

    // Only the four line fields change; flow control and the rest stay as read.
    SysError set_line(const LineSettings& line) override {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(h_, &dcb)) return failed();
        dcb.BaudRate = line.baud_rate;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        return SetCommState(h_, &dcb) ? kNoError : failed();
    }

    // The gap is the interval between bytes that ends a read; the idle time its total,
    // whatever was asked for. Writes get no time-out of the driver's: the caller's wait
    // cancels them.
    SysError set_read_policy(const ReadPolicy& policy) override {
        COMMTIMEOUTS c{std::max<DWORD>(policy.gap_ms, 1), 0, policy.idle_ms, 0, 0};
        return SetCommTimeouts(h_, &c) ? kNoError : failed();
    }

    // A write that outlives its time is cancelled: what went out by then is the count.
    Transfer write(const std::uint8_t* data, std::uint32_t length,
                   std::uint32_t timeout_ms) override {
        OVERLAPPED* ov = write_.arm();
        DWORD n = 0;
        if (WriteFile(h_, data, length, &n, ov)) return {n, kNoError};
        if (const DWORD error = GetLastError(); error != ERROR_IO_PENDING) return {0, error};
        if (WaitForSingleObject(write_.event, timeout_ms) != WAIT_OBJECT_0) {
            CancelIoEx(h_, ov);
            WaitForSingleObject(write_.event, INFINITE);
        }
        // One that ends in an error counts as cut short, as one that ran out of time,
        // unless the device went away under it.
        const Transfer done = finished(*ov);
        return device_gone(done.error) ? done : Transfer{done.count, kNoError};
    }

    // The port's read time-outs end every read within about a second.
    Transfer read(std::uint8_t* data, std::uint32_t capacity) override {
        const Transfer got = read_once(data, capacity);
        taken_ += got.count;
        return got;
    }

    void wake() override {
        woken_ = true;
        CancelIoEx(h_, &read_.ov);
    }

    // The driver's count between two looks at the reads' count: a read that ended between
    // them would count its bytes twice or not at all, so look again. Bytes that a read
    // still under way has already received are in neither count until it ends.
    std::uint64_t input_mark() override {
        std::uint64_t taken = taken_;
        for (;;) {
            DWORD errors = 0;
            COMSTAT stat{};
            const DWORD waiting = ClearCommError(h_, &errors, &stat) ? stat.cbInQue : 0;
            const std::uint64_t after = taken_;
            if (after == taken) return taken + waiting;
            taken = after;
        }
    }

    // A finished overlapped write may still leave bytes in the driver's output queue.
    Drained drain(std::uint32_t timeout_ms) override {
        const ULONGLONG deadline = GetTickCount64() + timeout_ms;
        for (Drained waited = Drained::kAtOnce;; waited = Drained::kAfterWaiting) {
            DWORD errors = 0;
            COMSTAT stat{};
            if (!ClearCommError(h_, &errors, &stat) || stat.cbOutQue == 0) return waited;
            if (GetTickCount64() >= deadline) return Drained::kStuck;
            Sleep(1);
        }
    }

  private:
    Transfer read_once(std::uint8_t* data, std::uint32_t capacity) {
        OVERLAPPED* ov = read_.arm();
        DWORD n = 0;
        if (ReadFile(h_, data, capacity, &n, ov)) return {n, kNoError};
        if (const DWORD error = GetLastError(); error != ERROR_IO_PENDING) return {0, error};
        // A wake that came before this read began must still end it.
        if (woken_) CancelIoEx(h_, ov);
        WaitForSingleObject(read_.event, INFINITE);
        const Transfer got = finished(*ov);
        // A read cancelled by a wake, or ended by the port's time-outs (which Wine
        // reports as ERROR_TIMEOUT), is no failure of the device.
        if (woken_ || got.error == ERROR_TIMEOUT) return {got.count, kNoError};
        return got;
    }

    // What a finished operation moved, and the error it ended in, if any.
    Transfer finished(OVERLAPPED& ov) {
        DWORD n = 0;
        if (GetOverlappedResult(h_, &ov, &n, FALSE)) return {n, kNoError};
        return {n, GetLastError()};
    }

    HANDLE h_;
    Overlapped write_;
    Overlapped read_;
    std::atomic<bool> woken_{false};
    std::atomic<std::uint64_t> taken_{0};  // bytes the reads took, counted as each ends
};

class Win32Opener final : public SerialOpener {
  public:
    std::unique_ptr<SerialPort> open(std::int32_t port, SysError& error) override {
        const std::wstring path = L"\\\\.\\COM" + std::to_wstring(port);
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            return nullptr;
        }
        HANDLE write_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        HANDLE read_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (write_event && read_event)
            return std::make_unique<Win32Port>(h, write_event, read_event);
        error = GetLastError();
        for (HANDLE handle : {h, write_event, read_event}) {
            if (handle) CloseHandle(handle);
        }
        return nullptr;
    }
};

// Not a function's static: its guard would make the thread library keep a record of
// the loading thread that no unload frees (a thread handle and an event per load).
constinit Win32Opener g_opener;

}  // namespace

// What a COM port's calls fail with once its USB adapter or driver has gone.
bool device_gone(SysError error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
        case ERROR_INVALID_HANDLE:
        case ERROR_BAD_COMMAND:
        case ERROR_GEN_FAILURE:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEVICE_REMOVED:
            return true;
        default:
            return false;
    }
}

SerialOpener& system_serial() {
    return g_opener;
}

}  // namespace kova::platform

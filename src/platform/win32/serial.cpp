// Serial ports on Win32: a COM device opened for overlapped I/O, each direction with
// its own OVERLAPPED record and auto-reset event. A write or read that goes pending is
// waited for here, so no operation outlives the call that started it.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace kova::platform {
namespace {

static_assert(sizeof(DCB) == 28, "the line settings are a 28-byte DCB");

constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
static_assert(kPurgeAll == 0xF);

SysError failed() {
    return GetLastError();
}

// Holds an SRW lock in exclusive mode for a scope, or for part of one.
class Exclusive {
  public:
    explicit Exclusive(SRWLOCK& lock) : lock_(lock) { lock_on(); }
    ~Exclusive() {
        if (held_) ReleaseSRWLockExclusive(&lock_);
    }
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;
    void lock_on() {
        AcquireSRWLockExclusive(&lock_);
        held_ = true;
    }
    void let_go() {
        ReleaseSRWLockExclusive(&lock_);
        held_ = false;
    }
    void wait(CONDITION_VARIABLE& changed, DWORD timeout_ms = INFINITE) {
        SleepConditionVariableSRW(&changed, &lock_, timeout_ms, 0);
    }

  private:
    SRWLOCK& lock_;
    bool held_ = false;
};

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
        if (!SetCommTimeouts(h_, &c)) return failed();
        idle_ms_ = policy.idle_ms;
        return kNoError;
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

    // The port's read time-outs end every read within about a second. A mark may end a
    // read early: one that had received nothing yet is begun again while the idle time
    // lasts.
    Transfer read(std::uint8_t* data, std::uint32_t capacity) override {
        const ULONGLONG deadline = GetTickCount64() + idle_ms_;
        for (;;) {
            const auto [got, marked] = read_once(data, capacity);
            const bool empty = got.count == 0 && got.error == kNoError;
            if (!marked || !empty || woken_ || GetTickCount64() >= deadline) return got;
        }
    }

    void wake() override {
        woken_ = true;
        CancelIoEx(h_, &read_.ov);
    }

    // A pending read holds what it has received until it ends, where no count sees it:
    // the mark ends it and waits until the reader has counted its bytes, and the reader
    // begins no read before the mark has looked at the driver's queue.
    std::uint64_t input_mark() override {
        Exclusive lock(taking_);
        if (pending_) {
            ++marks_;
            cancelled_for_mark_ = true;
            // A cancel that finds the read ends it soon. Under Wine one that comes while
            // the read is taking bytes in finds nothing, and the read goes on: cancel
            // again, once the reader has had a moment to run.
            while (pending_) {
                if (CancelIoEx(h_, &read_.ov)) {
                    while (pending_) lock.wait(counted_);
                } else {
                    lock.let_go();
                    SwitchToThread();
                    lock.lock_on();
                }
            }
            --marks_;
        }
        DWORD errors = 0;
        COMSTAT stat{};
        const DWORD waiting = ClearCommError(h_, &errors, &stat) ? stat.cbInQue : 0;
        if (marks_ == 0) WakeAllConditionVariable(&counted_);
        return taken_ + waiting;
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
    struct Attempt {
        Transfer got;
        bool marked;  // a mark ended the read
    };

    // Bytes are taken and counted under the lock that marks share, so every byte is in
    // taken_ or in the driver's queue whenever a mark looks.
    Attempt read_once(std::uint8_t* data, std::uint32_t capacity) {
        Exclusive lock(taking_);
        while (marks_ > 0) lock.wait(counted_);
        OVERLAPPED* ov = read_.arm();
        DWORD n = 0;
        if (ReadFile(h_, data, capacity, &n, ov)) {
            taken_ += n;
            return {{n, kNoError}, false};
        }
        if (const DWORD error = GetLastError(); error != ERROR_IO_PENDING) {
            return {{0, error}, false};
        }
        pending_ = true;
        lock.let_go();
        // A wake that came before this read began must still end it.
        if (woken_) CancelIoEx(h_, ov);
        WaitForSingleObject(read_.event, INFINITE);
        lock.lock_on();
        Transfer got = finished(*ov);
        taken_ += got.count;
        pending_ = false;
        const bool marked = std::exchange(cancelled_for_mark_, false);
        WakeAllConditionVariable(&counted_);
        // A read cancelled by a wake or a mark, or ended by the port's time-outs (which
        // Wine reports as ERROR_TIMEOUT), is no failure of the device.
        const bool cut = got.error == ERROR_OPERATION_ABORTED && marked;
        if (woken_ || cut || got.error == ERROR_TIMEOUT) got.error = kNoError;
        return {got, marked};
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
    DWORD idle_ms_ = 0;
    SRWLOCK taking_ = SRWLOCK_INIT;
    CONDITION_VARIABLE counted_ = CONDITION_VARIABLE_INIT;  // a read or a mark is done
    // Guarded by taking_: the bytes the reads took, a read under way, the marks that
    // wait for it to end, and whether one of them has cancelled it.
    std::uint64_t taken_ = 0;
    bool pending_ = false;
    std::uint32_t marks_ = 0;
    bool cancelled_for_mark_ = false;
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

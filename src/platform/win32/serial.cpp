// Serial ports on Win32: a COM device opened for overlapped I/O, driven exactly as
// the link asks (queues, line settings, time-outs, overlapped reads and writes).
#include <windows.h>

#include <atomic>
#include <string>

#include "platform/platform.h"

namespace kova::platform {
namespace {

static_assert(sizeof(OVERLAPPED) == sizeof(IoRecord::os), "the record holds the OVERLAPPED");
static_assert(alignof(OVERLAPPED) <= 8, "the record's os bytes are 8-aligned");
static_assert(sizeof(DCB) == 28, "the line settings are a 28-byte DCB");

constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
static_assert(kPurgeAll == 0xF);

OVERLAPPED& overlapped(IoRecord& io) {
    return *reinterpret_cast<OVERLAPPED*>(io.os);
}

// Arms the record for a new operation: cleared, with the record's own event.
OVERLAPPED& fresh(IoRecord& io) {
    OVERLAPPED& ov = overlapped(io);
    ov = OVERLAPPED{};
    ov.hEvent = io.event;
    return ov;
}

class Win32Port final : public SerialPort {
  public:
    explicit Win32Port(HANDLE h) : h_(h) {}
    ~Win32Port() override { CloseHandle(h_); }

    void purge() override { PurgeComm(h_, kPurgeAll); }

    std::uint32_t input_waiting() override {
        DWORD errors = 0;
        COMSTAT stat{};
        return ClearCommError(h_, &errors, &stat) ? stat.cbInQue : 0;
    }

    bool setup_queues(std::uint32_t in, std::uint32_t out) override {
        return SetupComm(h_, in, out) || fail();
    }

    bool get_state(LineSettings& s) override {
        dcb_ = DCB{};
        dcb_.DCBlength = s.DCBlength;
        if (!GetCommState(h_, &dcb_)) return fail();
        s.BaudRate = dcb_.BaudRate;
        s.ByteSize = dcb_.ByteSize;
        s.Parity = dcb_.Parity;
        s.StopBits = dcb_.StopBits;
        return true;
    }

    // Only the four line fields change; flow control and the rest stay as read.
    bool set_state(const LineSettings& s) override {
        dcb_.BaudRate = s.BaudRate;
        dcb_.ByteSize = s.ByteSize;
        dcb_.Parity = s.Parity;
        dcb_.StopBits = s.StopBits;
        return SetCommState(h_, &dcb_) || fail();
    }

    bool set_timeouts(const Timeouts& t) override {
        COMMTIMEOUTS c{t.read_interval, t.read_total_multiplier, t.read_total_constant,
                       t.write_total_multiplier, t.write_total_constant};
        return SetCommTimeouts(h_, &c) || fail();
    }

    IoStart write(IoRecord& io, const std::uint8_t* data, std::uint32_t length,
                  std::uint32_t& count) override {
        write_record_ = &io;
        DWORD n = 0;
        if (WriteFile(h_, data, length, &n, &fresh(io))) return done(n, count);
        return pending_or_failed();
    }

    IoStart read(IoRecord& io, std::uint8_t* data, std::uint32_t capacity,
                 std::uint32_t& count) override {
        reader_id_ = GetCurrentThreadId();
        if (const DWORD error = failed_read_.exchange(ERROR_SUCCESS); error != ERROR_SUCCESS) {
            read_error_ = error;
            return IoStart::kFailed;
        }
        OVERLAPPED& ov = fresh(io);
        DWORD n = 0;
        if (ReadFile(h_, data, capacity, &n, &ov)) return done(n, count);
        const IoStart started = pending_or_failed();
        // A cancel that came before this read began must still end it.
        if (started == IoStart::kPending && reads_cancelled_) CancelIoEx(h_, &ov);
        return started;
    }

    bool wait(IoRecord& io, std::uint32_t timeout_ms) override {
        return WaitForSingleObject(io.event, timeout_ms) == WAIT_OBJECT_0;
    }

    // A read that ended in an error (the device is gone) ends empty, and the next
    // read fails with that error, as a read that fails at once does.
    std::uint32_t result(IoRecord& io) override {
        OVERLAPPED& ov = overlapped(io);
        if (!HasOverlappedIoCompleted(&ov)) return 0;
        DWORD n = 0;
        // A read that this port's own cancel ended is no failure of the device.
        if (!GetOverlappedResult(h_, &ov, &n, FALSE) && &io != write_record_ && !reads_cancelled_) {
            failed_read_ = GetLastError();
        }
        return n;
    }

    void cancel(IoRecord& io) override {
        // Only the read record is cancelled from another thread, and for good: the
        // port is being closed.
        if (&io != write_record_) reads_cancelled_ = true;
        CancelIoEx(h_, &overlapped(io));
    }

    std::uint32_t last_error() override {
        return GetCurrentThreadId() == reader_id_ ? read_error_ : call_error_;
    }

  private:
    IoStart done(DWORD n, std::uint32_t& count) {
        count = n;
        return IoStart::kDone;
    }

    IoStart pending_or_failed() {
        return capture_error() == ERROR_IO_PENDING ? IoStart::kPending : IoStart::kFailed;
    }

    bool fail() {
        capture_error();
        return false;
    }

    // Keeps the failed call's code for last_error(), apart for the reader thread.
    DWORD capture_error() {
        const DWORD error = GetLastError();
        (GetCurrentThreadId() == reader_id_ ? read_error_ : call_error_) = error;
        return error;
    }

    HANDLE h_;
    DCB dcb_{};
    IoRecord* write_record_ = nullptr;  // callers' side only
    std::atomic<DWORD> reader_id_{0};
    std::atomic<bool> reads_cancelled_{false};
    std::atomic<DWORD> read_error_{0};
    std::atomic<DWORD> failed_read_{ERROR_SUCCESS};  // reader's side only
    std::atomic<DWORD> call_error_{0};
};

class Win32Opener final : public SerialOpener {
  public:
    std::unique_ptr<SerialPort> open(std::int32_t port, std::uint32_t& error) override {
        const std::wstring path = L"\\\\.\\COM" + std::to_wstring(port);
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            return nullptr;
        }
        return std::make_unique<Win32Port>(h);
    }
};

// Not a function's static: its guard would make the thread library keep a record of
// the loading thread that no unload frees (a thread handle and an event per load).
constinit Win32Opener g_opener;

}  // namespace

SerialOpener& system_serial() {
    return g_opener;
}

}  // namespace kova::platform

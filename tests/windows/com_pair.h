// The COM port pair that scripts/test-windows joins through socat: the library opens
// KOVA_WIN_PORT, and the test plays the adapter on KOVA_WIN_PEER_PORT.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace kova::test {

inline std::int32_t com_from_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) {
        throw std::runtime_error(std::string(name) +
                                 " is not set: run through scripts/test-windows");
    }
    return std::atoi(value);
}

inline std::int32_t library_com() {
    return com_from_env("KOVA_WIN_PORT");
}
inline std::int32_t peer_com() {
    return com_from_env("KOVA_WIN_PEER_PORT");
}

// The adapter's end: a plain (not overlapped) COM handle whose reads give up after
// 50 ms without a byte and whose writes give up after 2 s.
class PeerPort {
  public:
    explicit PeerPort(std::int32_t com) {
        const std::wstring path = L"\\\\.\\COM" + std::to_wstring(com);
        h_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
        if (h_ == INVALID_HANDLE_VALUE) {
            throw std::runtime_error("cannot open the peer port COM" + std::to_string(com));
        }
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        GetCommState(h_, &dcb);
        dcb.BaudRate = 115200;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        SetCommState(h_, &dcb);
        COMMTIMEOUTS t{MAXDWORD, MAXDWORD, 50, 0, 2000};
        SetCommTimeouts(h_, &t);
        PurgeComm(h_, PURGE_RXCLEAR | PURGE_TXCLEAR);
    }
    ~PeerPort() { CloseHandle(h_); }
    PeerPort(const PeerPort&) = delete;
    PeerPort& operator=(const PeerPort&) = delete;

    bool write(const std::vector<std::uint8_t>& bytes) {
        DWORD n = 0;
        return WriteFile(h_, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) &&
               n == bytes.size();
    }

    // Reads until want bytes have come or timeout_ms has passed.
    std::vector<std::uint8_t> read(std::size_t want, DWORD timeout_ms) {
        std::vector<std::uint8_t> got;
        const ULONGLONG end = GetTickCount64() + timeout_ms;
        while (got.size() < want && GetTickCount64() < end) {
            std::uint8_t buf[256];
            DWORD n = 0;
            const DWORD ask =
                static_cast<DWORD>(std::min<std::size_t>(sizeof buf, want - got.size()));
            if (!ReadFile(h_, buf, ask, &n, nullptr)) break;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }

    // Whatever came in so far, thrown away.
    void drain() { read(~std::size_t{0} >> 1, 200); }

  private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

}  // namespace kova::test

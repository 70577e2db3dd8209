// Children of this program by CreateProcessW, each in a process group of its own:
// the console's Ctrl-C reaches the parent alone, which passes it on through each
// child's stop channel (stop_channel.h).
#include <windows.h>

#include <cstdint>
#include <string>

#include "app/system.h"
#include "app/tool_error.h"
#include "app/win32/stop_channel.h"
#include "cli/command_line.h"

namespace kova::flash {
namespace {

std::wstring widened(const std::string& text) {
    const int n =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// One argument as the C runtime's parser reads it back: quotes around, backslashes
// before a quote doubled.
std::wstring quoted(const std::wstring& arg) {
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        out.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(2 * slashes, L'\\');
    return out + L"\"";
}

std::string read_some(HANDLE pipe) {
    char buffer[4096];
    DWORD n = 0;
    if (!ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) || n == 0) return {};
    return std::string(buffer, n);
}

[[noreturn]] void fail(const char* what) {
    throw ToolError(kExitFailed, std::string("cannot start a flasher for the next port: ") + what +
                                     " failed with error " + std::to_string(GetLastError()));
}

class Win32Child final : public ChildProcess {
  public:
    explicit Win32Child(const std::vector<std::string>& args) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE out_write = nullptr;
        HANDLE err_write = nullptr;
        if (!CreatePipe(&out_, &out_write, &inherit, 0) ||
            !CreatePipe(&err_, &err_write, &inherit, 0)) {
            fail("CreatePipe");
        }
        HANDLE stop_read = nullptr;
        if (!CreatePipe(&stop_read, &stop_, &inherit, 0)) fail("CreatePipe");
        // Only the child's ends go to the child; the next child gets none of these.
        SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(err_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(stop_, HANDLE_FLAG_INHERIT, 0);
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring line = quoted(self);
        for (const std::string& a : args) line += L" " + quoted(widened(a));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out_write;
        startup.hStdError = err_write;
        const std::wstring channel = std::to_wstring(reinterpret_cast<std::uintptr_t>(stop_read));
        SetEnvironmentVariableW(kStopChannelVariable, channel.c_str());
        const BOOL started =
            CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP,
                           nullptr, nullptr, &startup, &process_);
        SetEnvironmentVariableW(kStopChannelVariable, nullptr);
        CloseHandle(out_write);
        CloseHandle(err_write);
        CloseHandle(stop_read);
        if (!started) fail("CreateProcessW");
        CloseHandle(process_.hThread);
    }

    ~Win32Child() override {
        if (process_.hProcess) {
            TerminateProcess(process_.hProcess, 1);
            WaitForSingleObject(process_.hProcess, INFINITE);
            CloseHandle(process_.hProcess);
        }
        CloseHandle(out_);
        CloseHandle(err_);
        CloseHandle(stop_);
    }

    std::string read_output() override { return read_some(out_); }
    std::string read_error() override { return read_some(err_); }

    void stop(bool terminate) override {
        const char stop = terminate ? kStopTerminate : kStopInterrupt;
        DWORD n = 0;
        WriteFile(stop_, &stop, 1, &n, nullptr);
    }

    void end_now() override {
        if (process_.hProcess) TerminateProcess(process_.hProcess, 1);
    }

    int wait() override {
        WaitForSingleObject(process_.hProcess, INFINITE);
        DWORD code = 1;
        GetExitCodeProcess(process_.hProcess, &code);
        CloseHandle(process_.hProcess);
        process_.hProcess = nullptr;
        return static_cast<int>(code);
    }

  private:
    HANDLE out_ = nullptr;
    HANDLE err_ = nullptr;
    HANDLE stop_ = nullptr;  // the write end of the child's stop channel
    PROCESS_INFORMATION process_{};
};

}  // namespace

std::unique_ptr<ChildProcess> start_child(const std::vector<std::string>& args) {
    return std::make_unique<Win32Child>(args);
}

}  // namespace kova::flash

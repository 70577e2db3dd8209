// The listing through kova.dll against the real registry: values added to the port
// key with reg.exe, and one written without its terminator, show up as ports; an
// empty one does not; and scans on two threads, during another library call, each
// see the whole list.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kova.h"

namespace {

constexpr wchar_t kKeyPath[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr wchar_t kRegKey[] = L"\"HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM\"";

// Runs reg.exe with args; true when it ended with exit code 0 within a minute.
bool reg(const std::wstring& args) {
    std::wstring command = L"reg.exe " + args;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &process)) {
        return false;
    }
    const bool ended = WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
    DWORD code = 1;
    if (ended) {
        GetExitCodeProcess(process.hProcess, &code);
    } else {
        TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return ended && code == 0;
}

bool reg_add(const std::wstring& name, const std::wstring& data) {
    return reg(L"add " + std::wstring(kRegKey) + L" /v " + name + L" /t REG_SZ /d \"" + data +
               L"\" /f");
}

// A text stored without its terminator, as a careless driver may leave it; typed as
// bytes, since the registry adds a missing terminator to REG_SZ data when it is read.
bool set_unterminated(const wchar_t* name, const std::wstring& data) {
    HKEY key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const LSTATUS result =
        RegSetValueExW(key, name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(data.data()),
                       static_cast<DWORD>(data.size() * sizeof(wchar_t)));
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

// The names listed, sorted: the registry's order is its own.
std::vector<std::string> scan() {
    const std::int32_t count = KOVA_ScanDevice(nullptr);
    std::vector<char> area(KOVA_PORT_SLOT_SIZE * (count + 4), '\x5A');
    const std::int32_t listed = KOVA_ScanDevice(area.data());
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < listed; ++i) names.emplace_back(&area[KOVA_PORT_SLOT_SIZE * i]);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

class WineRegistry : public testing::Test {
  protected:
    static constexpr const wchar_t* kValues[] = {L"kovatest_full", L"kovatest_zeros",
                                                 L"kovatest_empty", L"kovatest_open"};

    void SetUp() override {
        before_ = scan();
        ASSERT_TRUE(reg_add(kValues[0], L"COM1234"));
        ASSERT_TRUE(reg_add(kValues[1], L"COM007"));
        ASSERT_TRUE(reg_add(kValues[2], L""));
        ASSERT_TRUE(set_unterminated(kValues[3], L"COM77"));
        expected_ = before_;
        expected_.insert(expected_.end(), {"COM1234", "COM7", "COM77"});
        expected_ = sorted(expected_);
    }

    void TearDown() override {
        for (const wchar_t* name : kValues) {
            reg(L"delete " + std::wstring(kRegKey) + L" /v " + name + L" /f");
        }
        EXPECT_EQ(scan(), before_);
    }

    std::vector<std::string> before_;
    std::vector<std::string> expected_;
};

TEST_F(WineRegistry, ListsTheAddedPortsWithTheirFullNumbers) {
    EXPECT_EQ(KOVA_ScanDevice(nullptr), static_cast<std::int32_t>(expected_.size()));
    EXPECT_EQ(scan(), expected_);
}

TEST_F(WineRegistry, LeavesTheBytesAfterEachNameAlone) {
    std::vector<char> area(KOVA_PORT_SLOT_SIZE * (expected_.size() + 1), '\x5A');
    const std::int32_t listed = KOVA_ScanDevice(area.data());
    ASSERT_EQ(listed, static_cast<std::int32_t>(expected_.size()));
    for (std::int32_t i = 0; i <= listed; ++i) {
        const char* slot = &area[KOVA_PORT_SLOT_SIZE * i];
        const std::size_t used = i < listed ? std::strlen(slot) + 1 : 0;
        EXPECT_EQ(std::count(slot + used, slot + KOVA_PORT_SLOT_SIZE, '\x5A'),
                  static_cast<std::ptrdiff_t>(KOVA_PORT_SLOT_SIZE - used))
            << "slot " << i;
    }
}

TEST_F(WineRegistry, ScansOnTwoThreadsDuringAnotherCallSeeTheWholeList) {
    std::atomic<bool> other_call_done{false};
    std::thread other_call([&] {
        CANMessage message{};
        RecvCANMessage(&message, 1000);  // nothing arrives: waits its full time-out
        other_call_done = true;
    });
    auto scanner = [&](int& scans, int& wrong) {
        for (int i = 0; i < 10000 && (!other_call_done || scans < 5); ++i) {
            if (scan() != expected_) ++wrong;
            ++scans;
        }
    };
    int scans[2] = {};
    int wrong[2] = {};
    std::thread second(scanner, std::ref(scans[1]), std::ref(wrong[1]));
    scanner(scans[0], wrong[0]);
    second.join();
    other_call.join();
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);
    EXPECT_GE(scans[0], 5);
    EXPECT_GE(scans[1], 5);
}

}  // namespace

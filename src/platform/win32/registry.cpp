// The port list from the registry: the values of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM,
// read only.
#include <windows.h>

#include <new>

#include "platform/win32/port_table.h"

namespace kova::platform {
namespace {

class RegistryKey final : public win32::PortTableKey {
  public:
    explicit RegistryKey(HKEY key) : key_(key) {}
    ~RegistryKey() override { RegCloseKey(key_); }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    std::uint32_t enum_value(std::uint32_t index, char16_t* name, std::uint32_t& name_units,
                             std::uint8_t* data, std::uint32_t& data_bytes) override {
        DWORD units = name_units;
        DWORD bytes = data_bytes;
        const LSTATUS result = RegEnumValueW(key_, index, reinterpret_cast<wchar_t*>(name), &units,
                                             nullptr, nullptr, data, &bytes);
        name_units = units;
        data_bytes = bytes;
        return static_cast<std::uint32_t>(result);
    }

  private:
    HKEY key_;
};

class SerialCommTable final : public win32::PortTable {
  public:
    std::unique_ptr<win32::PortTableKey> open() override {
        HKEY key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                          &key) != ERROR_SUCCESS) {
            return nullptr;
        }
        auto* opened = new (std::nothrow) RegistryKey(key);
        if (!opened) RegCloseKey(key);
        return std::unique_ptr<win32::PortTableKey>(opened);
    }
};

// Not functions' statics, for the reason given in serial.cpp.
constinit SerialCommTable g_table;
constinit win32::TablePorts g_ports{g_table};

}  // namespace

PortList& system_ports() {
    return g_ports;
}

}  // namespace kova::platform

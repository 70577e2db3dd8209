// The serial devices present, as a port table: one value per device that the port
// rule numbers, in ascending port order, named by its path, its data "COM<n>".
// Pseudo-terminals (virtual adapters, tests) are not listed.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "serial/port_names.h"

namespace kova::platform {
namespace {

constexpr std::int32_t kFirstPseudoTerminal = 1000;

struct Device {
    std::int32_t port;
    std::u16string path;
    std::u16string text;
};

std::u16string widen(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool is_char_device(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// The kernel reserves a ttyS line for every UART slot; only those with a device behind
// them and a known port type (0 is "unknown") can carry a line.
bool has_uart(const std::string& sys) {
    std::ifstream type_file(sys + "/type");
    int type = 0;
    return exists(sys + "/device") && (type_file >> type) && type != 0;
}

// A device node can outlive its device; the kernel's tty class shows what is there.
bool is_listed(const std::string& name, std::int32_t port) {
    if (port >= kFirstPseudoTerminal || !is_char_device("/dev/" + name)) return false;
    const std::string sys = "/sys/class/tty/" + name;
    if (!exists(sys)) return false;
    return name.rfind("ttyS", 0) != 0 || has_uart(sys);
}

// False when /dev cannot be read.
bool list_devices(std::vector<Device>& devices) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dev(opendir("/dev"), &closedir);
    if (!dev) return false;
    while (const dirent* entry = readdir(dev.get())) {
        const std::string name = entry->d_name;
        const auto port = serial::port_for_device("/dev/" + name);
        if (!port || !is_listed(name, *port)) continue;
        devices.push_back({*port, widen("/dev/" + name), widen("COM" + std::to_string(*port))});
    }
    std::sort(devices.begin(), devices.end(),
              [](const Device& a, const Device& b) { return a.port < b.port; });
    return true;
}

class DeviceKey final : public PortRegistryKey {
  public:
    explicit DeviceKey(std::vector<Device> devices) : devices_(std::move(devices)) {}

    std::uint32_t enum_value(std::uint32_t index, char16_t* name, std::uint32_t& name_units,
                             std::uint8_t* data, std::uint32_t& data_bytes) override {
        if (index >= devices_.size()) return ENOENT;
        const Device& d = devices_[index];
        const std::size_t text_bytes = (d.text.size() + 1) * sizeof(char16_t);
        if (d.path.size() >= name_units || text_bytes > data_bytes) return EOVERFLOW;
        std::copy_n(d.path.c_str(), d.path.size() + 1, name);
        std::memcpy(data, d.text.c_str(), text_bytes);
        name_units = static_cast<std::uint32_t>(d.path.size());
        data_bytes = static_cast<std::uint32_t>(text_bytes);
        return 0;
    }

  private:
    std::vector<Device> devices_;
};

class DeviceRegistry final : public PortRegistry {
  public:
    std::unique_ptr<PortRegistryKey> open() override {
        try {
            std::vector<Device> devices;
            if (!list_devices(devices)) return nullptr;
            return std::make_unique<DeviceKey>(std::move(devices));
        } catch (const std::bad_alloc&) {
            return nullptr;  // the listing must not throw into the caller
        }
    }
};

}  // namespace

PortRegistry& system_port_registry() {
    static DeviceRegistry registry;
    return registry;
}

}  // namespace kova::platform

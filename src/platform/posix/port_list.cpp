// The serial devices present, by the port rule's numbers in ascending order. Only
// devices that the kernel shows are listed, and no pseudo-terminal (virtual adapters,
// tests) is.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tables/port_rule.h"

namespace kova::platform {
namespace {

bool exists(const std::string& path, bool char_device = false) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (!char_device || S_ISCHR(st.st_mode));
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
    if (tables::is_pseudo_terminal(port) || !exists("/dev/" + name, true)) return false;
    const std::string sys = "/sys/class/tty/" + name;
    return exists(sys) && (name.rfind("ttyS", 0) != 0 || has_uart(sys));
}

std::vector<std::int32_t> present_ports() {
    std::vector<std::int32_t> ports;
    const std::unique_ptr<DIR, int (*)(DIR*)> dev(opendir("/dev"), &closedir);
    if (!dev) return ports;
    while (const dirent* entry = readdir(dev.get())) {
        const std::string name = entry->d_name;
        const auto port = tables::port_for_device("/dev/" + name);
        if (port && is_listed(name, *port)) ports.push_back(*port);
    }
    std::sort(ports.begin(), ports.end());
    return ports;
}

class DevicePorts final : public PortList {
  public:
    std::uint32_t list(std::int32_t* numbers, std::uint32_t capacity) override {
        try {
            const std::vector<std::int32_t> ports = present_ports();
            std::copy_n(ports.begin(), std::min<std::size_t>(capacity, ports.size()), numbers);
            return static_cast<std::uint32_t>(ports.size());
        } catch (const std::bad_alloc&) {
            return 0;  // the listing must not throw into the caller
        }
    }
};

}  // namespace

PortList& system_ports() {
    static DevicePorts ports;
    return ports;
}

}  // namespace kova::platform

#include "app/port_lookup.h"

#include <cstring>

#include "app/system.h"
#include "app/tool_error.h"
#include "cli/command_line.h"
#include "common/port_arg.h"
#include "kova.h"

namespace kova::flash {
namespace {

// The library writes as many 36-byte slots as it finds ports, up to 32767 of them;
// an area for all of them is the only size that is safe without asking first.
constexpr std::size_t kMaxSlots = 32767;

}  // namespace

std::vector<std::string> scanned_port_names() {
    std::vector<char> area(kMaxSlots * KOVA_PORT_SLOT_SIZE, '\0');
    const std::int32_t count = KOVA_ScanDevice(area.data());
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < count && static_cast<std::size_t>(i) < kMaxSlots; ++i) {
        const char* slot = area.data() + std::size_t(i) * KOVA_PORT_SLOT_SIZE;
        names.emplace_back(slot, strnlen(slot, KOVA_PORT_SLOT_SIZE));
    }
    return names;
}

std::vector<ListedPort> listed_ports() {
    std::vector<ListedPort> ports;
    for (const std::string& name : scanned_port_names()) {
        const auto port = common::parse_port(name, false);
        if (!port) continue;
        const auto usb = port_usb(*port);
        ports.push_back({*port, usb ? usb->serial : std::nullopt, port_by_path(*port)});
    }
    return ports;
}

std::int32_t port_by_identity(const std::string& identity) {
    const PortChoice choice = choose_port(identity, listed_ports());
    if (!choice.port) throw ToolError(kExitAdapter, "--port " + identity + ": " + choice.problem);
    return *choice.port;
}

}  // namespace kova::flash

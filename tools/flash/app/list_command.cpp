// list: the serial ports the library finds, with what the system knows of each.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/adapter.h"
#include "app/commands.h"
#include "app/system.h"
#include "cli/port_arg.h"
#include "kova.h"

namespace kova::flash {
namespace {

// The library writes as many 36-byte slots as it finds ports, up to 32767 of them;
// an area for all of them is the only size that is safe without asking first.
constexpr std::size_t kMaxSlots = 32767;

}  // namespace

int run(const ListCommand&) {
    std::vector<char> area(kMaxSlots * KOVA_PORT_SLOT_SIZE, '\0');
    const std::int32_t count = KOVA_ScanDevice(area.data());
    if (count <= 0) {
        std::printf("no serial ports found\n");
        return kExitOk;
    }
    for (std::int32_t i = 0; i < count && static_cast<std::size_t>(i) < kMaxSlots; ++i) {
        const char* slot = area.data() + std::size_t(i) * KOVA_PORT_SLOT_SIZE;
        const std::string name(slot, strnlen(slot, KOVA_PORT_SLOT_SIZE));
        const auto port = parse_port(name, false);
        const auto device = port ? port_device(*port) : std::nullopt;
        const std::string details = port ? port_details(*port) : std::string();
        char line[160];
        std::snprintf(line, sizeof line, "%-8s %-14s %s", name.c_str(),
                      device ? device->c_str() : "", details.c_str());
        std::string text = line;
        text.erase(text.find_last_not_of(' ') + 1);
        std::printf("%s\n", text.c_str());
    }
    return kExitOk;
}

}  // namespace kova::flash

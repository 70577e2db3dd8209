// list: the serial ports the library finds, with what the system knows of each: the
// USB identity and by-path name that --port usb:SERIAL and path:NAME take.
#include <cstdio>
#include <string>

#include "app/commands.h"
#include "app/port_lookup.h"
#include "app/system.h"
#include "cli/port_arg.h"

namespace kova::flash {
namespace {

std::string identity_text(std::int32_t port) {
    std::string text = port_details(port);
    const auto usb = port_usb(port);
    if (usb && usb->serial) text += " serial " + *usb->serial;
    if (const auto path = port_by_path(port)) text += " path " + *path;
    return text;
}

}  // namespace

int run(const ListCommand&) {
    const std::vector<std::string> names = scanned_port_names();
    if (names.empty()) {
        std::printf("no serial ports found\n");
        return kExitOk;
    }
    for (const std::string& name : names) {
        const auto port = parse_port(name, false);
        const auto device = port ? port_device(*port) : std::nullopt;
        const std::string details = port ? identity_text(*port) : std::string();
        char line[400];
        std::snprintf(line, sizeof line, "%-8s %-14s %s", name.c_str(),
                      device ? device->c_str() : "", details.c_str());
        std::string text = line;
        text.erase(text.find_last_not_of(' ') + 1);
        std::printf("%s\n", text.c_str());
    }
    return kExitOk;
}

}  // namespace kova::flash

// list: the serial ports the library finds, with what the system knows of each: the
// USB identity and by-path name that --port usb:SERIAL and path:NAME take.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/port_lookup.h"
#include "app/system.h"
#include "cli/command_line.h"
#include "common/port_arg.h"
#include "progress/json_line.h"

namespace kova::flash {
namespace {

std::string text_line(const std::string& name, const std::optional<std::int32_t>& port) {
    const auto device = port ? port_device(*port) : std::nullopt;
    std::string details;
    if (const auto usb = port ? port_usb(*port) : std::nullopt) {
        details = "USB " + usb->vendor_id + ":" + usb->product_id;
        for (const std::string& part : {usb->manufacturer, usb->product}) {
            if (!part.empty()) details += " " + part;
        }
        if (usb->serial) details += " serial " + *usb->serial;
    }
    if (const auto path = port ? port_by_path(*port) : std::nullopt) details += " path " + *path;
    char line[400];
    std::snprintf(line, sizeof line, "%-8s %-14s %s", name.c_str(), device ? device->c_str() : "",
                  details.c_str());
    std::string text = line;
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// Only what is known: a field that a port lacks is left out, never empty.
std::string json_line(const std::string& name, const std::optional<std::int32_t>& port) {
    JsonLine line;
    line.add("port", name);
    if (!port) return line.str();
    line.add("number", *port);
    if (const auto device = port_device(*port)) line.add("device", *device);
    if (const auto usb = port_usb(*port)) {
        line.add("usb_vendor_id", usb->vendor_id).add("usb_product_id", usb->product_id);
        if (!usb->manufacturer.empty()) line.add("manufacturer", usb->manufacturer);
        if (!usb->product.empty()) line.add("product", usb->product);
        if (usb->serial) line.add("usb_serial", *usb->serial);
    }
    if (const auto path = port_by_path(*port)) line.add("path", *path);
    return line.str();
}

}  // namespace

int run(const ListCommand& command) {
    const std::vector<std::string> names = scanned_port_names();
    if (names.empty() && !command.json) std::printf("no serial ports found\n");
    for (const std::string& name : names) {
        const auto port = common::parse_port(name, false);
        const std::string line = command.json ? json_line(name, port) : text_line(name, port);
        std::printf("%s\n", line.c_str());
    }
    std::fflush(stdout);
    // The library lists the system's serial ports; a virtual adapter's pseudo-terminal
    // is none of them, yet --port takes its path.
    if (device_paths_supported()) {
        std::cerr << "pseudo-terminals (virtual adapters, such as kova-sim's) are not listed: "
                     "give one by its path, such as --port /dev/pts/3"
                  << std::endl;
    }
    return kExitOk;
}

}  // namespace kova::flash

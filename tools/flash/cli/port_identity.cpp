#include "cli/port_identity.h"

namespace kova::flash {
namespace {

constexpr const char* kUsb = "usb:";
constexpr const char* kPath = "path:";

std::string names(const std::vector<std::int32_t>& ports) {
    std::string text;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        text += (i == 0                  ? ""
                 : i + 1 == ports.size() ? " and "
                                         : ", ") +
                std::string("COM") + std::to_string(ports[i]);
    }
    return text;
}

}  // namespace

bool is_port_identity(const std::string& text) {
    return text.starts_with(kUsb) || text.starts_with(kPath);
}

PortChoice choose_port(const std::string& text, const std::vector<ListedPort>& listed) {
    const bool usb = text.starts_with(kUsb);
    const std::string wanted = text.substr(usb ? 4 : 5);
    const std::string what = usb ? "the USB serial " + wanted : "the by-path name " + wanted;
    if (wanted.empty()) return {std::nullopt, text + " names nothing after the colon"};
    std::vector<std::int32_t> found;
    for (const ListedPort& p : listed) {
        const auto& have = usb ? p.usb_serial : p.by_path;
        if (have && *have == wanted) found.push_back(p.port);
    }
    if (found.size() == 1) return {found.front(), {}};
    if (found.empty()) {
        return {std::nullopt, "no listed port has " + what +
                                  "; 'kova-flash list' shows the ports with their USB serials " +
                                  "and by-path names"};
    }
    return {std::nullopt, names(found) + " share " + what +
                              ", so it names no one adapter: give --port COMn" +
                              (usb ? " or path:NAME" : "")};
}

}  // namespace kova::flash

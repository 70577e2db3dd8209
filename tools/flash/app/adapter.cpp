#include "app/adapter.h"

#include "app/tool_error.h"
#include "kova.h"

namespace kova::flash {

std::string port_name(std::int32_t port) {
    const auto device = port_device(port);
    return "COM" + std::to_string(port) + (device ? " (" + *device + ")" : "");
}

Adapter::Adapter(const LinkOptions& link, std::int32_t port, LineSink library_lines)
    : sink_(std::move(library_lines)), name_(port_name(port)) {
    if (call([&] { return KOVA_OpenDevice(port, link.baud); }) == 0) {
        throw ToolError(kExitAdapter, "cannot open " + name_ + " at " + std::to_string(link.baud) +
                                          " baud; check the port with 'kova-flash list' and that "
                                          "no other program holds it");
    }
}

Adapter::~Adapter() {
    call([] { return KOVA_CloseDevice(); });
}

void Adapter::set_bitrate(std::uint32_t bitrate, std::uint32_t timeout) {
    const std::uint32_t length = sizeof bitrate;
    const std::int32_t code =
        call([&] { return SetConfigValue(KOVA_CFG_BITRATE, &bitrate, &length, timeout); });
    if (code != KOVA_OK) {
        throw ToolError(kExitAdapter, "the adapter on " + name_ +
                                          " did not take the CAN bit rate " +
                                          std::to_string(bitrate) + " (" + code_name(code) +
                                          "); check its power and --baud");
    }
}

void Adapter::pass_on(const std::string& text) const {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        if (end > begin && sink_) sink_(std::string_view(text).substr(begin, end - begin));
        begin = end + 1;
    }
}

}  // namespace kova::flash

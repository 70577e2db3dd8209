#include "app/adapter.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/interrupt.h"
#include "app/tool_error.h"
#include "cli/command_line.h"
#include "kova.h"

namespace kova::flash {

std::string port_name(std::int32_t port) {
    const auto device = port_device(port);
    return "COM" + std::to_string(port) + (device ? " (" + *device + ")" : "");
}

LineSink library_lines(const LinkOptions& link) {
    if (!link.verbose) return {};
    return [](std::string_view line) { std::cerr << line << '\n'; };
}

Adapter::Adapter(const LinkOptions& link, std::int32_t port, LineSink library_lines,
                 std::int32_t shown_port)
    : sink_(std::move(library_lines)), name_(port_name(shown_port)) {
    if (call([&] { return KOVA_OpenDevice(port, link.baud); }) == 0) {
        const std::string problem = port_open_problem(port);
        throw ToolError(kExitAdapter, "cannot open " + name_ + " at " + std::to_string(link.baud) +
                                          " baud" + (problem.empty() ? "" : ": " + problem) +
                                          "; check the port with 'kova-flash list' and that "
                                          "no other program holds it");
    }
}

Adapter::~Adapter() {
    // The close is what a stop after Ctrl-C is for, and takes a moment only.
    call([] { return KOVA_CloseDevice(); }, [](unsigned) { return false; });
}

bool Adapter::answers(std::uint32_t timeout) {
    for (int i = 0; i < kAdapterTries; ++i) {
        std::uint32_t bitrate = 0;
        std::uint32_t length = sizeof bitrate;
        if (call([&] { return GetConfigValue(KOVA_CFG_BITRATE, &bitrate, &length, timeout); }) ==
            KOVA_OK) {
            return true;
        }
    }
    return false;
}

void Adapter::require_answer(std::uint32_t timeout) {
    if (!answers(timeout)) {
        throw ToolError(kExitAdapter, "no adapter answers on " + name_ +
                                          "; check its cable and power, --port and --baud");
    }
}

std::int32_t Adapter::write_bitrate(std::uint32_t bitrate, std::uint32_t timeout) {
    const std::uint32_t length = sizeof bitrate;
    return call([&] { return SetConfigValue(KOVA_CFG_BITRATE, &bitrate, &length, timeout); });
}

void Adapter::set_bitrate(std::uint32_t bitrate, std::uint32_t timeout) {
    const std::int32_t code = write_bitrate(bitrate, timeout);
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
        std::string_view line = std::string_view(text).substr(begin, end - begin);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.empty() && sink_) sink_(line);
        begin = end + 1;
    }
}

void Adapter::abandon() const {
    restore_stdout();
    if (report_abandon_) {
        report_abandon_();
    } else {
        std::cerr << "kova-flash: interrupted" << std::endl;
    }
    std::cout << std::flush;
    std::cerr << std::flush;
    std::fflush(nullptr);
    std::_Exit(interrupt_exit_code());
}

}  // namespace kova::flash

#include "tables/port_rule.h"

#include <algorithm>
#include <cctype>

namespace kova::tables {
namespace {

struct Range {
    const char* prefix;
    std::int32_t first_port;
    std::int32_t count;
    bool pseudo_terminal;
};

constexpr Range kRanges[] = {
    {"/dev/ttyS", 1, 32, false},      // COM1-32
    {"/dev/ttyUSB", 33, 32, false},   // COM33-64
    {"/dev/ttyACM", 65, 32, false},   // COM65-96
    {"/dev/ttyAMA", 97, 32, false},   // COM97-128: on-board UARTs of single-board computers
    {"/dev/ttymxc", 129, 32, false},  // COM129-160: on-board UARTs of i.MX boards
    {"/dev/pts/", 1000, 1000, true},  // COM1000-1999: virtual adapters, socat, tests
};

const Range* range_of(std::int32_t port) {
    const auto r = std::find_if(std::begin(kRanges), std::end(kRanges), [&](const Range& r) {
        return port >= r.first_port && port < r.first_port + r.count;
    });
    return r == std::end(kRanges) ? nullptr : r;
}

}  // namespace

std::optional<std::string> device_for_port(std::int32_t port) {
    const Range* r = range_of(port);
    if (!r) return std::nullopt;
    return std::string(r->prefix) + std::to_string(port - r->first_port);
}

std::optional<std::int32_t> port_for_device(const std::string& path) {
    for (const Range& r : kRanges) {
        const std::string prefix = r.prefix;
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = path.substr(prefix.size());
        if (digits.empty() || digits.size() > 4 || (digits.size() > 1 && digits[0] == '0') ||
            !std::all_of(digits.begin(), digits.end(),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
            return std::nullopt;
        }
        const std::int32_t index = std::stoi(digits);
        if (index >= r.count) return std::nullopt;
        return r.first_port + index;
    }
    return std::nullopt;
}

bool is_pseudo_terminal(std::int32_t port) {
    const Range* r = range_of(port);
    return r && r->pseudo_terminal;
}

}  // namespace kova::tables

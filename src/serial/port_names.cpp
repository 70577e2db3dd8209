#include "serial/port_names.h"

#include <cctype>

namespace kova::serial {
namespace {

struct Range {
    const char* prefix;
    std::int32_t first_port;
    std::int32_t count;
};

constexpr Range kRanges[] = {
    {"/dev/ttyS", 1, 32},    {"/dev/ttyUSB", 33, 32},  {"/dev/ttyACM", 65, 32},
    {"/dev/ttyAMA", 97, 32}, {"/dev/ttymxc", 129, 32}, {"/dev/pts/", 1000, 1000},
};

}  // namespace

std::optional<std::string> device_for_port(std::int32_t port) {
    for (const Range& r : kRanges) {
        if (port >= r.first_port && port < r.first_port + r.count) {
            return std::string(r.prefix) + std::to_string(port - r.first_port);
        }
    }
    return std::nullopt;
}

std::optional<std::int32_t> port_for_device(const std::string& path) {
    for (const Range& r : kRanges) {
        const std::string prefix = r.prefix;
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = path.substr(prefix.size());
        if (digits.empty() || digits.size() > 4) return std::nullopt;
        for (char c : digits) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        }
        if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
        const std::int32_t index = std::stoi(digits);
        if (index >= r.count) return std::nullopt;
        return r.first_port + index;
    }
    return std::nullopt;
}

}  // namespace kova::serial

/*
 * Maps a port argument to a positive 32-bit number, leaving device paths to the port rule and
 * digits to parse_number.
 */
#include "common/port_arg.h"

#include <string>

#include "common/numbers.h"
#include "tables/port_rule.h"

namespace kova::common {

std::optional<std::int32_t> parse_port(std::string_view text, bool device_paths) {
    if (device_paths && text.starts_with("/dev/")) {
        return kova::tables::port_for_device(std::string(text));
    }
    if (text.size() > 3 && (text.substr(0, 3) == "COM" || text.substr(0, 3) == "com")) {
        text.remove_prefix(3);
    }
    // parse_number would take hex; testing after the prefix is gone refuses "COM0x5" as well as
    // "0x5".
    if (text.starts_with("0x") || text.starts_with("0X")) return std::nullopt;
    const auto number = parse_number(text, INT32_MAX);
    if (!number || *number == 0) return std::nullopt;
    return static_cast<std::int32_t>(*number);
}

std::optional<std::string> device_path_of(std::int32_t port) {
    return kova::tables::device_for_port(port);
}

}  // namespace kova::common

// The adapter's configuration values the library knows: identifier, name, length in
// bytes. The one table behind the library's GetConfigLength, kova-sim's value store
// and kova-flash's config names; add a value here and all of them know it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kova.h"

namespace kova::tables {

struct ConfigValue {
    std::uint32_t first;    // the identifier, or the first of a run of them
    std::uint32_t last;     // the last of the run, both ends included; first for one alone
    std::string_view name;  // what kova-flash's config takes for it; empty: by number only
    std::uint32_t length;   // bytes of the value, copied in the host's memory order
};

inline constexpr std::array kConfigValues = {
    ConfigValue{0x1FFFEA0, 0x1FFFEA0, "", 1},
    ConfigValue{0x1FFFEB0, 0x1FFFEB0, "", 1},
    ConfigValue{KOVA_CFG_BITRATE, KOVA_CFG_BITRATE, "bitrate", 4},
    ConfigValue{0x1FFFEE0, 0x1FFFEED, "", 8},
    ConfigValue{0x1FFFEFF, 0x1FFFEFF, "", 4},
};

// The longest value of any identifier: what one record's Data holds.
inline constexpr std::uint32_t kMaxConfigLength = 8;

static_assert(
    [] {
        for (const ConfigValue& v : kConfigValues) {
            if (v.first > v.last || v.length > kMaxConfigLength) return false;
        }
        return true;
    }(),
    "every run ascends and every value fits one record");

// The value's length; 0 for an identifier outside the table.
constexpr std::uint32_t config_length(std::uint32_t id) {
    for (const ConfigValue& v : kConfigValues) {
        if (id >= v.first && id <= v.last) return v.length;
    }
    return 0;
}

// The identifier of a named value.
constexpr std::optional<std::uint32_t> config_id_named(std::string_view name) {
    for (const ConfigValue& v : kConfigValues) {
        if (!name.empty() && v.name == name) return v.first;
    }
    return std::nullopt;
}

}  // namespace kova::tables

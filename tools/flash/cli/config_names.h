// The adapter's configuration values the library knows, for config list: the library's
// own table, seen from the tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kova::flash {

struct ConfigName {
    std::uint32_t first, last;  // one identifier, or a run of them, both ends included
    std::string name;           // empty: by number only
    std::uint32_t length;       // bytes of the value
};

std::vector<ConfigName> config_names();

}  // namespace kova::flash

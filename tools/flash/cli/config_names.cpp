#include "cli/config_names.h"

#include "tables/config_table.h"

namespace kova::flash {

std::vector<ConfigName> config_names() {
    std::vector<ConfigName> names;
    for (const tables::ConfigValue& v : tables::kConfigValues) {
        names.push_back({v.first, v.last, std::string(v.name), v.length});
    }
    return names;
}

}  // namespace kova::flash

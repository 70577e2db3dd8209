#include "cli/config_names.h"

#include "adapter/config_table.h"

namespace kova::flash {

std::vector<ConfigName> config_names() {
    std::vector<ConfigName> names;
    for (const adapter::ConfigValue& v : adapter::kConfigValues) {
        names.push_back({v.first, v.last, std::string(v.name), v.length});
    }
    return names;
}

}  // namespace kova::flash

#include "kova_sim/config_store.h"

#include <algorithm>

#include "kova.h"
#include "tables/config_table.h"

namespace kova::sim {

using tables::config_length;

void ConfigStore::write(std::uint32_t id, std::span<const std::uint8_t, 8> value) {
    const std::uint32_t length = config_length(id);
    if (length == 0) return;
    std::array<std::uint8_t, 8>& slot = values_[id];
    slot.fill(0);
    std::copy_n(value.begin(), length, slot.begin());
}

std::vector<std::uint8_t> ConfigStore::read(std::uint32_t id) const {
    const std::uint32_t length = config_length(id);
    const auto it = values_.find(id);
    if (it == values_.end()) return std::vector<std::uint8_t>(length, 0);
    return {it->second.begin(), it->second.begin() + length};
}

std::uint32_t ConfigStore::bitrate() const {
    const std::vector<std::uint8_t> v = read(KOVA_CFG_BITRATE);
    return std::uint32_t{v[0]} | std::uint32_t{v[1]} << 8 | std::uint32_t{v[2]} << 16 |
           std::uint32_t{v[3]} << 24;
}

void ConfigStore::set_bitrate(std::uint32_t bitrate) {
    std::array<std::uint8_t, 8> value{};
    for (int i = 0; i < 4; ++i) value[i] = static_cast<std::uint8_t>(bitrate >> (8 * i));
    write(KOVA_CFG_BITRATE, value);
}

}  // namespace kova::sim

// The adapter's configuration values, by identifier, each as long as the library's
// configuration table says; any other identifier holds nothing.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace kova::sim {

class ConfigStore {
  public:
    // Stores the first config_length(id) bytes (tables/config_table.h) of value; unknown
    // identifiers keep nothing.
    void write(std::uint32_t id, std::span<const std::uint8_t, 8> value);
    // The value, config_length(id) bytes, zero until written; empty for unknown ones.
    std::vector<std::uint8_t> read(std::uint32_t id) const;

    std::uint32_t bitrate() const;  // KOVA_CFG_BITRATE, least significant byte first
    void set_bitrate(std::uint32_t bitrate);

  private:
    std::map<std::uint32_t, std::array<std::uint8_t, 8>> values_;
};

}  // namespace kova::sim

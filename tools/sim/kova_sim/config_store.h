// The adapter's configuration values, by identifier, with the lengths of the
// identifier table: 0x1FFFEA0, 0x1FFFEB0: 1 byte; 0x1FFFED0 (bit rate), 0x1FFFEFF:
// 4 bytes; 0x1FFFEE0..0x1FFFEED: 8 bytes; any other identifier holds nothing.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace kova::sim {

std::uint32_t config_length(std::uint32_t id);

class ConfigStore {
  public:
    // Stores the first config_length(id) bytes of value; unknown identifiers keep nothing.
    void write(std::uint32_t id, std::span<const std::uint8_t, 8> value);
    // The value, config_length(id) bytes, zero until written; empty for unknown ones.
    std::vector<std::uint8_t> read(std::uint32_t id) const;

    std::uint32_t bitrate() const;  // CFG_BITRATE, least significant byte first
    void set_bitrate(std::uint32_t bitrate);

  private:
    std::map<std::uint32_t, std::array<std::uint8_t, 8>> values_;
};

}  // namespace kova::sim

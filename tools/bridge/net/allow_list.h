// The --allow networks: a client whose address lies in none of them is turned away
// before it is greeted. An empty list lets everyone in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova::bridge {

struct Network {
    std::uint32_t address = 0;  // IPv4, host order
    int prefix = 32;
};

// "192.168.1.0/24", or one address alone (/32); nothing when the text is neither.
std::optional<Network> parse_network(std::string_view text);

// Whether the IPv4 address (host order) lies in one of the networks.
bool allowed(const std::vector<Network>& networks, std::uint32_t address);

}  // namespace kova::bridge

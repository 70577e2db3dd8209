/*
 * Parses IPv4 networks from text and tests client addresses against them. parse_network stores
 * each network with its host bits cleared, and allowed relies on that: it masks the client's
 * address and compares for equality.
 */
#include "net/allow_list.h"

#include <charconv>

namespace kova::bridge {
namespace {

std::optional<unsigned> small_number(std::string_view text, unsigned max) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so the end must match too: "12a"
    // is refused, while "007" gives 7.
    if (text.empty() || text.size() > 3 || error != std::errc() ||
        end != text.data() + text.size() || value > max) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint32_t> parse_address(std::string_view text) {
    std::uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = text.find('.');
        // A dot must follow parts 0 to 2 and none may follow part 3, so "1.2.3" and "1.2.3.4.5"
        // both fail.
        if ((dot == std::string_view::npos) != (part == 3)) return std::nullopt;
        const auto value = small_number(text.substr(0, dot), 255);
        if (!value) return std::nullopt;
        address = address << 8 | *value;
        text = part == 3 ? std::string_view() : text.substr(dot + 1);
    }
    return address;
}

// Shifting 32 bits by 32 is undefined, so prefix 0 has its own case; prefix 24 gives 0xFFFFFF00.
std::uint32_t mask_of(int prefix) {
    return prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
}

}  // namespace

std::optional<Network> parse_network(std::string_view text) {
    const std::size_t slash = text.find('/');
    const auto address = parse_address(text.substr(0, slash));
    if (!address) return std::nullopt;
    Network network;
    if (slash != std::string_view::npos) {
        const auto prefix = small_number(text.substr(slash + 1), 32);
        if (!prefix) return std::nullopt;
        network.prefix = static_cast<int>(*prefix);
    }
    network.address = *address & mask_of(network.prefix);
    return network;
}

bool allowed(const std::vector<Network>& networks, std::uint32_t address) {
    if (networks.empty()) return true;
    for (const Network& n : networks) {
        if ((address & mask_of(n.prefix)) == n.address) return true;
    }
    return false;
}

}  // namespace kova::bridge

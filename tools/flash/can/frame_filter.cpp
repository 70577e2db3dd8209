#include "can/frame_filter.h"

#include <stdexcept>
#include <string>

#include "common/numbers.h"

namespace kova::flash {
namespace {

constexpr std::uint32_t kExtendedFlag = 0x80000000;
constexpr std::uint32_t kRemoteFlag = 0x40000000;

std::uint32_t hex_of(std::string_view text, std::string_view what) {
    const bool digits = !text.empty() && text.size() <= 8 &&
                        text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
    const auto value =
        digits ? common::parse_number("0x" + std::string(text), 0xFFFFFFFF) : std::nullopt;
    if (!value) throw std::invalid_argument(std::string(what) + " is not 1 to 8 hex digits");
    return static_cast<std::uint32_t>(*value);
}

}  // namespace

FrameFilter parse_filter(std::string_view text) {
    const std::size_t split = text.find_first_of(":~");
    if (split == std::string_view::npos) {
        throw std::invalid_argument("give ID:MASK or ID~MASK in hex, such as 123:7FF");
    }
    const std::string_view id = text.substr(0, split);
    FrameFilter f;
    f.id = hex_of(id, "the ID");
    f.mask = hex_of(text.substr(split + 1), "the MASK");
    f.inverted = text[split] == '~';
    if (id.size() == 8) f.id |= kExtendedFlag;
    return f;
}

bool passes(std::span<const FrameFilter> filters, const CANMessage& frame) {
    if (filters.empty()) return true;
    const std::uint32_t key = (frame.ID & 0x1FFFFFFF) | (frame.Format ? kExtendedFlag : 0) |
                              (frame.Request ? kRemoteFlag : 0);
    for (const FrameFilter& f : filters) {
        if (((key & f.mask) == (f.id & f.mask)) != f.inverted) return true;
    }
    return false;
}

}  // namespace kova::flash

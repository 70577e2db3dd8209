// Receive filters as candump takes them: "ID:MASK" passes a frame whose identifier
// matches ID in the bits of MASK, "ID~MASK" one that does not; both in hex. The
// identifier carries two flags above its 29 bits, as the kernel's do: 0x80000000 for
// an extended frame (set in ID when it is written with 8 digits) and 0x40000000 for a
// remote one, so that a mask with those bits also tells the kinds apart.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "kova.h"

namespace kova::flash {

struct FrameFilter {
    std::uint32_t id = 0;
    std::uint32_t mask = 0;
    bool inverted = false;
};

// The filter that text spells; throws std::invalid_argument saying what is wrong.
FrameFilter parse_filter(std::string_view text);

// Whether frame passes: no filters pass everything, else any one that matches.
bool passes(std::span<const FrameFilter> filters, const CANMessage& frame);

}  // namespace kova::flash

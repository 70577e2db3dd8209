#include "can_bits.h"

#include <algorithm>

#include "kova_sim/can_frame.h"

namespace kova::bench {

std::uint32_t extended_frame_bus_bits(std::uint32_t id, const std::uint8_t* data,
                                      std::uint8_t dlc) {
    sim::CanFrame frame;
    frame.id = id & 0x1FFFFFFF;
    frame.dlc = std::min<std::uint8_t>(dlc, 8);
    std::copy_n(data, frame.dlc, frame.data.begin());
    return sim::frame_bits(frame);
}

}  // namespace kova::bench

// How one configuration exchange with the adapter ended, for the adapter link and
// the bootloader seam alike. The numbers are what the bootloader's diagnostic lines
// print ("ret = 2"), so they stay as they are; there is no 3.
#pragma once

#include <cstdint>

namespace kova::adapter {

enum class ConfigResult : std::uint32_t {
    kNotSent = 0,   // the request was not written, or the port failed meanwhile
    kAnswered = 1,  // a configuration record came within the time-out
    kNoAnswer = 2,  // none came
    kRefused = 4,   // refused before sending: no value, more than a record holds, bit rate 0
};

// The number a diagnostic line prints for result.
constexpr int printed(ConfigResult result) {
    return static_cast<int>(result);
}

}  // namespace kova::adapter

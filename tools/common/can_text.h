// Bus frames as text, in the syntax of the can-utils tools: "123#DEADBEEF" for a
// standard frame, "12345678#11.22" for an extended one, "123#R" for a remote
// frame; and the candump log line "(1700000000.000000) COM5 123#DEADBEEF".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kova.h"

namespace kova::common {

// The frame that text spells; throws std::invalid_argument saying what is wrong.
CANMessage parse_frame(std::string_view text);

// The frame in the same syntax: extended identifiers (Format 1) with 8 digits.
std::string format_frame(const CANMessage& frame);

// One candump log line, without its line end; the time in microseconds since the epoch.
std::string format_log_line(std::uint64_t micros, std::string_view port, const CANMessage& frame);

}  // namespace kova::common

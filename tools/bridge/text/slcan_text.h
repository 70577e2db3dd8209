// SLCAN, the serial-line CAN protocol, as text. Each command ends with '\r'; the answer
// to a command is '\r' (done) or '\a' (refused), some with a value before the '\r':
//
//   O  open the channel          L  open it listening only: nothing goes onto the bus
//   C  close it                  S0..S8  bit rate 10k 20k 50k 100k 125k 250k 500k 800k 1M
//   tIIILDD..   11-bit frame     TIIIIIIIILDD..  29-bit frame  (answer z\r or Z\r)
//   rIIIL       11-bit remote    RIIIIIIIIL      29-bit remote
//   V  version "V0101\r"         N  serial "NKOVA\r"
//   F  status flags "Fxx\r" (bit 3: frames were dropped since the last F)
//   Z0 / Z1  timestamps off / on: every received frame then ends with 4 hex digits of
//            milliseconds, 0 to 59999, before its '\r'
// Received frames come in the same t/T/r/R form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kova.h"

namespace kova::bridge::slcan {

struct Command {
    enum class Kind {
        open,
        listen,
        close,
        bitrate,
        frame,
        version,
        serial,
        flags,
        timestamps,
        none,
        bad
    };
    Kind kind = Kind::bad;
    std::uint32_t bitrate = 0;  // bitrate: bits per second
    bool on = false;            // timestamps
    CANMessage frame{};         // frame
};

// One command without its '\r'.
Command parse(std::string_view line);

// A received frame with its '\r'; a timestamp in milliseconds when timestamps are on.
std::string frame_text(const CANMessage& frame, std::optional<std::uint32_t> millis);

inline constexpr std::string_view kDone = "\r";
inline constexpr std::string_view kRefused = "\a";
inline constexpr std::string_view kVersion = "V0101\r";
inline constexpr std::string_view kSerial = "NKOVA\r";

}  // namespace kova::bridge::slcan

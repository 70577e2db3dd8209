// The socketcand protocol's messages in raw mode, as text. Every message is
// "< WORD ARGS... >"; the bridge speaks:
//
//   server: < hi >                       on connect
//   client: < open can0 >                server: < ok >, or < error ... >
//   client: < rawmode >                  server: < ok >, then every bus frame:
//   server: < frame 123 1700000000.123456 DEADBEEF >   (data as one run of hex digits,
//                                                       a line break before each frame)
//   client: < send 123 4 DE AD BE EF >   a frame onto the bus; nothing is answered
//   client: < echo >                     server: < echo >
//
// An identifier of more than three digits, or above 0x7FF, is a 29-bit one; frames from
// the bus carry 3 digits (11-bit) or 8 (29-bit). "< send ID DLC R >" sends a remote frame
// of length DLC; remote frames from the bus come as frames without data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kova.h"

namespace kova::bridge::socketcand {

struct Message {
    enum class Kind { open, rawmode, send, echo, bad };
    Kind kind = Kind::bad;
    std::string bus;     // open
    CANMessage frame{};  // send
    std::string error;   // bad: why, for the error answer
};

// One message as the splitter cut it at its '>': "< open can0 " (leading text before
// the '<' included). all_extended makes every identifier of send a 29-bit one.
Message parse(std::string_view text, bool all_extended);

std::string frame_text(const CANMessage& frame, std::uint64_t micros_since_epoch);
std::string error_text(std::string_view why);

inline constexpr std::string_view kHi = "< hi >";
inline constexpr std::string_view kOk = "< ok >";
inline constexpr std::string_view kEcho = "< echo >";

}  // namespace kova::bridge::socketcand

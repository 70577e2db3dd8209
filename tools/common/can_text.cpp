#include "common/can_text.h"

#include <cstdio>
#include <stdexcept>

#include "common/hex.h"

namespace kova::common {
namespace {

constexpr std::uint32_t kMaxStandardId = 0x7FF;
constexpr std::uint32_t kMaxExtendedId = 0x1FFFFFFF;

std::uint32_t parse_id(std::string_view digits) {
    if (digits.size() != 3 && digits.size() != 8) {
        throw std::invalid_argument("the identifier needs 3 hex digits (standard) or 8 (extended)");
    }
    std::uint32_t id = 0;
    for (char c : digits) {
        if (hex_value(c) < 0) throw std::invalid_argument("the identifier is not hex");
        id = id << 4 | static_cast<std::uint32_t>(hex_value(c));
    }
    const bool extended = digits.size() == 8;
    if (id > (extended ? kMaxExtendedId : kMaxStandardId)) {
        throw std::invalid_argument(extended ? "an extended identifier ends at 1FFFFFFF"
                                             : "a standard identifier ends at 7FF");
    }
    return id;
}

void parse_remote(std::string_view rest, CANMessage& frame) {
    frame.Request = 1;
    if (rest.size() == 1) return;
    if (rest.size() != 2 || rest[1] < '0' || rest[1] > '8') {
        throw std::invalid_argument("a remote frame takes R or R0 to R8");
    }
    frame.DataLen = static_cast<std::uint8_t>(rest[1] - '0');
}

void parse_data(std::string_view rest, CANMessage& frame) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < rest.size();) {
        if (rest[i] == '.') {
            ++i;
            continue;
        }
        if (i + 1 >= rest.size() || hex_value(rest[i]) < 0 || hex_value(rest[i + 1]) < 0) {
            throw std::invalid_argument("the data must be pairs of hex digits");
        }
        if (n == 8) throw std::invalid_argument("a frame carries at most 8 data bytes");
        frame.Data[n++] =
            static_cast<std::uint8_t>(hex_value(rest[i]) << 4 | hex_value(rest[i + 1]));
        i += 2;
    }
    frame.DataLen = static_cast<std::uint8_t>(n);
}

}  // namespace

CANMessage parse_frame(std::string_view text) {
    const std::size_t hash = text.find('#');
    if (hash == std::string_view::npos) throw std::invalid_argument("expected ID#DATA");
    CANMessage frame{};
    frame.ID = parse_id(text.substr(0, hash));
    frame.Format = hash == 8 ? 1 : 0;
    const std::string_view rest = text.substr(hash + 1);
    if (rest.starts_with("#")) throw std::invalid_argument("CAN FD frames (##) are not supported");
    if (rest.starts_with("R") || rest.starts_with("r")) {
        parse_remote(rest, frame);
    } else {
        parse_data(rest, frame);
    }
    return frame;
}

std::string format_frame(const CANMessage& frame) {
    char id[16];
    std::snprintf(id, sizeof id, frame.Format == 1 ? "%08X#" : "%03X#",
                  static_cast<unsigned>(frame.ID));
    std::string text = id;
    const unsigned length = frame.DataLen > 8 ? 8 : frame.DataLen;
    if (frame.Request == 1) {
        text += 'R';
        if (length > 0) text += kHexDigits[length];
        return text;
    }
    for (unsigned i = 0; i < length; ++i) {
        text += kHexDigits[frame.Data[i] >> 4];
        text += kHexDigits[frame.Data[i] & 15];
    }
    return text;
}

std::string format_log_line(std::uint64_t micros, std::string_view port, const CANMessage& frame) {
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "(%llu.%06u) ",
                  static_cast<unsigned long long>(micros / 1000000),
                  static_cast<unsigned>(micros % 1000000));
    return stamp + std::string(port) + " " + format_frame(frame);
}

}  // namespace kova::common

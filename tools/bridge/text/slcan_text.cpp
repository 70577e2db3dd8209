#include "text/slcan_text.h"

#include <array>

#include "text/hex_digits.h"

namespace kova::bridge::slcan {
namespace {

constexpr std::array<std::uint32_t, 9> kBitrates = {10000,  20000,  50000,  100000, 125000,
                                                    250000, 500000, 800000, 1000000};

Command of(Command::Kind kind) {
    Command c;
    c.kind = kind;
    return c;
}

Command frame_of(std::string_view line) {
    const bool extended = line[0] == 'T' || line[0] == 'R';
    const bool remote = line[0] == 'r' || line[0] == 'R';
    const std::size_t id_digits = extended ? 8 : 3;
    if (line.size() < id_digits + 2) return of(Command::Kind::bad);
    const auto id = parse_hex(line.substr(1, id_digits));
    const char length_digit = line[1 + id_digits];
    if (!id || *id > (extended ? 0x1FFFFFFFu : 0x7FFu)) return of(Command::Kind::bad);
    if (length_digit < '0' || length_digit > '8') return of(Command::Kind::bad);
    const std::size_t length = static_cast<std::size_t>(length_digit - '0');
    const std::string_view data = line.substr(id_digits + 2);
    if (data.size() != (remote ? 0 : 2 * length)) return of(Command::Kind::bad);
    Command c = of(Command::Kind::frame);
    c.frame.ID = *id;
    c.frame.Format = extended ? 1 : 0;
    c.frame.Request = remote ? 1 : 0;
    c.frame.DataLen = static_cast<std::uint8_t>(length);
    for (std::size_t i = 0; i < data.size() / 2; ++i) {
        const auto byte = parse_hex(data.substr(2 * i, 2));
        if (!byte) return of(Command::Kind::bad);
        c.frame.Data[i] = static_cast<std::uint8_t>(*byte);
    }
    return c;
}

}  // namespace

Command parse(std::string_view line) {
    if (line.empty()) return of(Command::Kind::none);
    const std::string_view rest = line.substr(1);
    switch (line[0]) {
        case 't':
        case 'T':
        case 'r':
        case 'R':
            return frame_of(line);
        case 'S':
            if (rest.size() == 1 && rest[0] >= '0' && rest[0] <= '8') {
                Command c = of(Command::Kind::bitrate);
                c.bitrate = kBitrates[static_cast<std::size_t>(rest[0] - '0')];
                return c;
            }
            return of(Command::Kind::bad);
        case 'Z':
            if (rest == "0" || rest == "1") {
                Command c = of(Command::Kind::timestamps);
                c.on = rest == "1";
                return c;
            }
            return of(Command::Kind::bad);
        default:
            break;
    }
    if (!rest.empty()) return of(Command::Kind::bad);
    switch (line[0]) {
        case 'O':
            return of(Command::Kind::open);
        case 'L':
            return of(Command::Kind::listen);
        case 'C':
            return of(Command::Kind::close);
        case 'V':
            return of(Command::Kind::version);
        case 'N':
            return of(Command::Kind::serial);
        case 'F':
            return of(Command::Kind::flags);
        default:
            return of(Command::Kind::bad);
    }
}

std::string frame_text(const CANMessage& frame, std::optional<std::uint32_t> millis) {
    const bool extended = frame.Format != 0;
    const bool remote = frame.Request != 0;
    const unsigned length = frame.DataLen > 8 ? 8 : frame.DataLen;
    std::string text(1, remote ? (extended ? 'R' : 'r') : (extended ? 'T' : 't'));
    text += hex_digits(frame.ID & (extended ? 0x1FFFFFFFu : 0x7FFu), extended ? 8 : 3);
    text += static_cast<char>('0' + length);
    if (!remote) {
        for (unsigned i = 0; i < length; ++i) text += hex_digits(frame.Data[i], 2);
    }
    if (millis) text += hex_digits(*millis % 60000, 4);
    return text + '\r';
}

}  // namespace kova::bridge::slcan

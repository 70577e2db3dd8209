#include "text/socketcand_text.h"

#include <vector>

#include "text/hex_digits.h"

namespace kova::bridge::socketcand {
namespace {

constexpr std::uint32_t kStandardMax = 0x7FF;
constexpr std::uint32_t kExtendedMax = 0x1FFFFFFF;

std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = text.find_first_not_of(" \t\r\n", at);
        if (start == std::string_view::npos) break;
        std::size_t end = text.find_first_of(" \t\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        words.push_back(text.substr(start, end - start));
        at = end;
    }
    return words;
}

Message bad(std::string why) {
    Message m;
    m.error = std::move(why);
    return m;
}

Message send_of(const std::vector<std::string_view>& words, bool all_extended) {
    if (words.size() < 3) return bad("send needs an identifier and a length");
    const auto id = parse_hex(words[1]);
    const auto length = parse_hex(words[2]);
    if (!id || *id > kExtendedMax) return bad("bad identifier");
    if (!length || words[2].size() > 1 || *length > 8) return bad("bad length");
    Message m;
    m.kind = Message::Kind::send;
    m.frame.ID = *id;
    m.frame.Format = (all_extended || words[1].size() > 3 || *id > kStandardMax) ? 1 : 0;
    m.frame.DataLen = static_cast<std::uint8_t>(*length);
    if (words.size() == 4 && words[3] == "R") {
        m.frame.Request = 1;
        return m;
    }
    if (words.size() - 3 != *length) return bad("the length does not match the data");
    for (std::size_t i = 0; i < *length; ++i) {
        const auto byte = parse_hex(words[3 + i]);
        if (!byte || words[3 + i].size() > 2) return bad("bad data byte");
        m.frame.Data[i] = static_cast<std::uint8_t>(*byte);
    }
    return m;
}

}  // namespace

Message parse(std::string_view text, bool all_extended) {
    const std::size_t open = text.find('<');
    if (open == std::string_view::npos) return bad("a message starts with <");
    if (text.find_first_not_of(" \t\r\n") != open) return bad("text before <");
    const std::vector<std::string_view> words = words_of(text.substr(open + 1));
    if (words.empty()) return bad("empty message");
    const std::string_view word = words[0];
    if (word == "send") return send_of(words, all_extended);
    Message m;
    if (word == "open" && words.size() == 2) {
        m.kind = Message::Kind::open;
        m.bus = std::string(words[1]);
    } else if (word == "rawmode" && words.size() == 1) {
        m.kind = Message::Kind::rawmode;
    } else if (word == "echo" && words.size() == 1) {
        m.kind = Message::Kind::echo;
    } else {
        m.error = "unknown command";
    }
    return m;
}

std::string frame_text(const CANMessage& frame, std::uint64_t micros) {
    const bool extended = frame.Format != 0;
    // The line break in front: a client that, after each read, skips one byte past the
    // last whole message (python-can's does) then skips it, not the '<' of a frame cut
    // in two by the read, which would lose that frame.
    std::string text = "\n< frame ";
    text += hex_digits(frame.ID & (extended ? kExtendedMax : kStandardMax), extended ? 8 : 3);
    const std::string usecs = std::to_string(micros % 1000000);
    text += ' ' + std::to_string(micros / 1000000) + '.' + std::string(6 - usecs.size(), '0') +
            usecs + ' ';
    const unsigned length = frame.Request ? 0 : (frame.DataLen > 8 ? 8 : frame.DataLen);
    for (unsigned i = 0; i < length; ++i) text += hex_digits(frame.Data[i], 2);
    // Without data the message keeps a space on each side of the empty run: clients cut
    // it at single spaces and look for the third field.
    return text + " >";
}

std::string error_text(std::string_view why) {
    return "< error " + std::string(why) + " >";
}

}  // namespace kova::bridge::socketcand

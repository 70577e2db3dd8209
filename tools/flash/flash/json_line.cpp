#include "flash/json_line.h"

#include <cmath>
#include <cstdio>

namespace kova::flash {

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u >= 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

JsonLine& JsonLine::raw(std::string_view key, const std::string& value) {
    if (!body_.empty()) body_ += ',';
    body_ += json_string(key) + ':' + value;
    return *this;
}

JsonLine& JsonLine::append(const JsonLine& other) {
    if (!body_.empty() && !other.body_.empty()) body_ += ',';
    body_ += other.body_;
    return *this;
}

JsonLine& JsonLine::add(std::string_view key, std::string_view text) {
    return raw(key, json_string(text));
}

JsonLine& JsonLine::add(std::string_view key, double number) {
    if (!std::isfinite(number)) return raw(key, "null");
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", number);
    return raw(key, text);
}

}  // namespace kova::flash

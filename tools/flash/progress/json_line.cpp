#include "progress/json_line.h"

#include <cmath>
#include <cstdio>

namespace kova::flash {

namespace {

// The length of the well-formed UTF-8 sequence at the start of text, or 0: no
// overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t utf8_length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    }
    if (length == 0 || text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

}  // namespace

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            // File names and the library's lines pass as the UTF-8 they are; a byte
            // that is not UTF-8 becomes U+FFFD, so that the line stays valid JSON.
            const std::size_t n = utf8_length(text.substr(i));
            out += n ? std::string(text.substr(i, n)) : std::string("\\uFFFD");
            i += n ? n : 1;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", u);
            out += escape;
        } else {
            out += c;
        }
        ++i;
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

JsonLine& JsonLine::add(std::string_view key, const std::vector<std::uint16_t>& numbers) {
    std::string list;
    for (const std::uint16_t n : numbers) list += (list.empty() ? "" : ",") + std::to_string(n);
    return raw(key, "[" + list + "]");
}

JsonLine& JsonLine::add(std::string_view key, double number) {
    if (!std::isfinite(number)) return raw(key, "null");
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", number);
    return raw(key, text);
}

namespace {

void append_utf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Reads the string that starts at text[at] (its opening quote) into out.
bool read_string(std::string_view text, std::size_t& at, std::string& out) {
    if (at >= text.size() || text[at] != '"') return false;
    for (++at; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '"') {
            ++at;
            return true;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++at >= text.size()) return false;
        const char e = text[at];
        if (e == 'u') {
            if (at + 4 >= text.size()) return false;
            unsigned code = 0;
            if (std::sscanf(std::string(text.substr(at + 1, 4)).c_str(), "%4x", &code) != 1) {
                return false;
            }
            append_utf8(out, code);
            at += 4;
        } else {
            out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
        }
    }
    return false;
}

}  // namespace

std::map<std::string, std::string> read_json_object(std::string_view line) {
    std::map<std::string, std::string> fields;
    std::size_t at = 0;
    if (line.empty() || line[0] != '{') return {};
    ++at;
    while (at < line.size() && line[at] != '}') {
        std::string key, value;
        if (!read_string(line, at, key) || at >= line.size() || line[at++] != ':') return {};
        if (at < line.size() && line[at] == '"') {
            if (!read_string(line, at, value)) return {};
        } else {
            const std::size_t end = line.find_first_of(",}", at);
            if (end == std::string_view::npos) return {};
            value = line.substr(at, end - at);
            at = end;
        }
        fields[key] = value;
        if (at < line.size() && line[at] == ',') ++at;
    }
    if (at >= line.size()) return {};
    return fields;
}

}  // namespace kova::flash

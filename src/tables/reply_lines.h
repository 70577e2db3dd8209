// The lines the library prints each time it learns more of a node's replies (copies
// of them on the bus, replies after their command stopped waiting), and their reading:
// kova-flash reads them back from the library's output to sum a run up. Both sides
// use these, so that the wording cannot drift apart.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace kova::tables {

struct LateReplyLine {
    unsigned node = 0;
    unsigned count = 0;  // so far
};

struct CopiesLine {
    unsigned node = 0;
    unsigned count = 0;             // so far
    unsigned long long gap_ms = 0;  // the quiet gap kept before each verdict
};

inline constexpr char kLateReplyFormat[] =
    "node %u: a reply came after its command had stopped waiting (%u so far)";
inline constexpr char kCopiesFormat[] =
    "node %u: copies of its replies on the bus (%u so far): a quiet gap of %llu ms before each "
    "verdict";

inline std::string line_of(const LateReplyLine& line) {
    char text[128];
    std::snprintf(text, sizeof text, kLateReplyFormat, line.node, line.count);
    return text;
}

inline std::string line_of(const CopiesLine& line) {
    char text[160];
    std::snprintf(text, sizeof text, kCopiesFormat, line.node, line.count, line.gap_ms);
    return text;
}

inline std::optional<LateReplyLine> read_late_reply_line(std::string_view text) {
    const std::string line(text);
    LateReplyLine got;
    if (std::sscanf(line.c_str(), kLateReplyFormat, &got.node, &got.count) != 2) return {};
    return got;
}

inline std::optional<CopiesLine> read_copies_line(std::string_view text) {
    const std::string line(text);
    CopiesLine got;
    if (std::sscanf(line.c_str(), kCopiesFormat, &got.node, &got.count, &got.gap_ms) != 3) {
        return {};
    }
    return got;
}

}  // namespace kova::tables

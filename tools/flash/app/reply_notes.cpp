#include "app/reply_notes.h"

#include <cstdio>

namespace kova::flash {

void ReplyNotes::take(std::string_view line) {
    const std::string text(line);
    unsigned node = 0, count = 0, gap = 0;
    if (std::sscanf(text.c_str(),
                    "node %u: copies of its replies on the bus (%u so far): a quiet gap of %u ms",
                    &node, &count, &gap) == 3) {
        ReplyNote& n = notes_[static_cast<std::uint16_t>(node)];
        n.copies = count;
        n.gap_ms = gap;
    } else if (std::sscanf(
                   text.c_str(),
                   "node %u: a reply came after its command had stopped waiting (%u so far)", &node,
                   &count) == 2) {
        notes_[static_cast<std::uint16_t>(node)].late = count;
    }
}

ReplyNote ReplyNotes::of(std::uint16_t node) const {
    const auto it = notes_.find(node);
    return it == notes_.end() ? ReplyNote{} : it->second;
}

std::string describe(const ReplyNote& note) {
    std::string text;
    if (note.copies > 0) {
        text += ", " + std::to_string(note.copies) + (note.copies == 1 ? " copy" : " copies") +
                " of the node's replies seen (a quiet gap of " + std::to_string(note.gap_ms) +
                " ms kept for them)";
    }
    if (note.late > 0) {
        text +=
            ", " + std::to_string(note.late) + (note.late == 1 ? " late reply" : " late replies");
    }
    return text;
}

}  // namespace kova::flash

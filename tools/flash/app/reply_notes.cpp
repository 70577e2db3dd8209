#include "app/reply_notes.h"

#include "tables/reply_lines.h"

namespace kova::flash {

void ReplyNotes::take(std::string_view line) {
    if (const auto copies = tables::read_copies_line(line)) {
        ReplyNote& n = notes_[static_cast<std::uint16_t>(copies->node)];
        n.copies = copies->count;
        n.gap_ms = static_cast<std::uint32_t>(copies->gap_ms);
    } else if (const auto late = tables::read_late_reply_line(line)) {
        notes_[static_cast<std::uint16_t>(late->node)].late = late->count;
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

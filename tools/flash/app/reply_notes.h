// What the library's own lines told of each node's replies: copies of them on the bus,
// the quiet gap it keeps for those, and replies that came after their command had
// stopped waiting. The library prints a line each time one of these grows; the run's
// summary names them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace kova::flash {

struct ReplyNote {
    std::uint32_t copies = 0;
    std::uint32_t late = 0;
    std::uint32_t gap_ms = 0;
    bool any() const { return copies > 0 || late > 0; }
};

class ReplyNotes {
  public:
    // One library line; lines of other kinds leave the notes as they are.
    void take(std::string_view line);
    ReplyNote of(std::uint16_t node) const;

  private:
    std::map<std::uint16_t, ReplyNote> notes_;
};

// ", 3 copies of the node's replies seen (a quiet gap of 52 ms kept for them), 1 late
// reply"; empty when there were none.
std::string describe(const ReplyNote& note);

}  // namespace kova::flash

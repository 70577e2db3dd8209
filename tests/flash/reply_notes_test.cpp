// kova-flash's reading of the library's lines about a node's replies: the last count and
// gap of each node stand, other lines change nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/reply_notes.h"

namespace {

using kova::flash::describe;
using kova::flash::ReplyNote;
using kova::flash::ReplyNotes;

struct Case {
    const char* name;
    std::vector<std::string> lines;
    ReplyNote node1;
    std::string described;
};

TEST(ReplyNotes, TakeTheLastCountOfEachNode) {
    const Case cases[] = {
        {"nothing said", {"Open Success!"}, {}, ""},
        {"copies, the gap grows",
         {"node 1: copies of its replies on the bus (1 so far): a quiet gap of 10 ms before "
          "each verdict",
          "node 1: copies of its replies on the bus (7 so far): a quiet gap of 35 ms before "
          "each verdict"},
         {7, 0, 35},
         ", 7 copies of the node's replies seen (a quiet gap of 35 ms kept for them)"},
        {"one late reply",
         {"node 1: a reply came after its command had stopped waiting (1 so far)"},
         {0, 1, 0},
         ", 1 late reply"},
        {"another node's lines are its own",
         {"node 2: copies of its replies on the bus (3 so far): a quiet gap of 20 ms before "
          "each verdict"},
         {},
         ""},
        {"a line cut short", {"node 1: copies of its replies on the bus ("}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReplyNotes notes;
        for (const std::string& line : c.lines) notes.take(line);
        const ReplyNote n = notes.of(1);
        EXPECT_EQ(n.copies, c.node1.copies);
        EXPECT_EQ(n.late, c.node1.late);
        EXPECT_EQ(n.gap_ms, c.node1.gap_ms);
        EXPECT_EQ(describe(n), c.described);
    }
}

}  // namespace

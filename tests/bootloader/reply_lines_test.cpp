// The lines the library prints about a node's replies, as kova-flash reads them: the
// real bootloader on a fake link gives late replies and copies, and every line it
// prints must move kova-flash's notes to the counts the library reached.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/reply_notes.h"
#include "capture.h"
#include "fake_boot_link.h"

namespace {

using kova::flash::ReplyNote;
using kova::flash::ReplyNotes;
using kova::test::kNsPerMs;
using kova::test::kOk;
using kova::test::node_frame;
using kova::test::stdout_of;

class ReplyLines : public kova::test::BootOnFakeLink {
  protected:
    // Each line printed meanwhile, read as kova-flash reads them; every one must tell it
    // something.
    template <typename Calls>
    void read_lines_of(Calls calls) {
        std::istringstream printed(stdout_of(calls));
        for (std::string line; std::getline(printed, line);) {
            const ReplyNote before = notes.of(1);
            notes.take(line);
            const ReplyNote after = notes.of(1);
            EXPECT_TRUE(after.copies != before.copies || after.late != before.late ||
                        after.gap_ms != before.gap_ms)
                << "kova-flash does not read the library's line: " << line;
            ++lines;
        }
    }

    ReplyNotes notes;
    int lines = 0;
};

TEST_F(ReplyLines, ALateReplyIsCountedAsTheLibraryCountsIt) {
    link.on_send = [&](const CANMessage&) { link.arrive_after_ms(150, node_frame(1, kOk)); };
    read_lines_of([&] {
        EXPECT_EQ(boot.Erase(1, 0, 100), KOVA_ERR_TIMEOUT);
        link.on_send = nullptr;
        link.now_ns += 100 * kNsPerMs;
        EXPECT_EQ(boot.Erase(1, 0, 100), KOVA_ERR_TIMEOUT);
    });
    EXPECT_GE(lines, 1);
    EXPECT_EQ(notes.of(1).late, 1u);
    EXPECT_EQ(notes.of(1).copies, 0u);
}

// Each command's ReplyOk comes twice, 30 ms apart: the copies and the quiet gap the
// library keeps for them (the copy's distance, a quarter of it and 10 ms).
TEST_F(ReplyLines, CopiesAndTheirGapAreReadAsTheLibraryPrintsThem) {
    link.on_send = [&](const CANMessage&) {
        link.arrive_after_ms(5, node_frame(1, kOk));
        link.arrive_after_ms(35, node_frame(1, kOk));
    };
    read_lines_of([&] {
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(boot.Erase(1, 0, 100), KOVA_OK);
            link.now_ns += 100 * kNsPerMs;
        }
    });
    EXPECT_GE(lines, 1);
    EXPECT_GE(notes.of(1).copies, 1u);
    EXPECT_EQ(notes.of(1).gap_ms, 30u + 30u / 4 + 10u);
    EXPECT_EQ(notes.of(1).late, 0u);
}

}  // namespace

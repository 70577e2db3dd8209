// What the flash command prints as it goes, and the figures it prints at the end:
// JSON lines, plain lines, the bar, the line's limit and the cut into blocks.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "plan/blocks.h"
#include "plan/line_limit.h"
#include "progress/json_line.h"
#include "progress/progress.h"

namespace {

using namespace kova::flash;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The write of blocks of 100 bytes each, 2 s for the whole.
std::vector<Event> write_events(std::size_t blocks) {
    std::vector<Event> events;
    for (std::size_t i = 1; i <= blocks; ++i) {
        Event e;
        e.phase = "write";
        e.block = i;
        e.blocks = blocks;
        e.address = static_cast<std::uint32_t>(0x08000000 + 100 * (i - 1));
        e.done = 100 * i;
        e.total = 100 * blocks;
        e.seconds = 2.0 * static_cast<double>(i) / static_cast<double>(blocks);
        events.push_back(e);
    }
    return events;
}

TEST(JsonLine, EscapesAndKeepsOrder) {
    const std::string line = JsonLine()
                                 .add("phase", "write")
                                 .add("n", 3u)
                                 .add("code", -23)
                                 .add("ok", true)
                                 .add("rate", 1.5)
                                 .add("text", "a\"b\\c\nd\x01\x7F")
                                 .str();
    EXPECT_EQ(line,
              "{\"phase\":\"write\",\"n\":3,\"code\":-23,\"ok\":true,\"rate\":1.500,"
              "\"text\":\"a\\\"b\\\\c\\u000Ad\\u0001\\u007F\"}");
    const auto fields = read_json_object(line);
    EXPECT_EQ(fields.at("text"), "a\"b\\c\nd\x01\x7F");
    EXPECT_EQ(fields.at("code"), "-23");
    EXPECT_EQ(fields.at("rate"), "1.500");
    EXPECT_EQ(fields.size(), 6u);
    EXPECT_TRUE(read_json_object("{\"a\":\"open").empty());
}

TEST(JsonLine, PassesUtf8AndReplacesWhatIsNotUtf8) {
    struct Case {
        std::string text;
        std::string json;
    };
    const Case cases[] = {
        {"pr\xC3\xBC"
         "f.hex",
         "\"pr\xC3\xBC"
         "f.hex\""},                                                             // two bytes
        {"\xE2\x82\xAC \xF0\x9F\x94\xA5", "\"\xE2\x82\xAC \xF0\x9F\x94\xA5\""},  // three, four
        {"\xC3", "\"\\uFFFD\""},                                                 // cut short
        {"\xC3(", "\"\\uFFFD(\""},                                 // not a continuation
        {"\xC0\xAF", "\"\\uFFFD\\uFFFD\""},                        // overlong
        {"\xED\xA0\x80", "\"\\uFFFD\\uFFFD\\uFFFD\""},             // a surrogate
        {"\xF4\x90\x80\x80", "\"\\uFFFD\\uFFFD\\uFFFD\\uFFFD\""},  // above U+10FFFF
        {"\xFF", "\"\\uFFFD\""},
    };
    for (const Case& c : cases) EXPECT_EQ(json_string(c.text), c.json) << c.json;
}

TEST(Progress, JsonIsOneWholeObjectPerEvent) {
    std::ostringstream out;
    auto reporter = make_reporter(ProgressStyle::kJson, out);
    Event check;
    check.phase = "check";
    check.text = "node 1 answered";
    check.extra.add("word1", 65536u);
    reporter->report(check);
    for (const Event& e : write_events(3)) reporter->report(e);
    Event failed;
    failed.phase = "erase";
    failed.result = "failed";
    failed.text = "node 1 did not erase";
    failed.extra.add("code", -22);
    reporter->report(failed);

    const auto lines = lines_of(out.str());
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0],
              "{\"seq\":1,\"schema\":1,\"phase\":\"check\",\"node\":null,\"block\":0,\"address\":0,"
              "\"done\":0,\"total\":0,\"rate\":0.000,"
              "\"result\":\"ok\",\"word1\":65536,\"message\":\"node 1 answered\"}");
    EXPECT_EQ(lines[2],
              "{\"seq\":3,\"phase\":\"write\",\"node\":null,\"block\":2,\"address\":134217828,"
              "\"done\":200,\"total\":300,"
              "\"rate\":150.000,\"result\":\"ok\",\"blocks\":3}");
    EXPECT_EQ(lines[4],
              "{\"seq\":5,\"phase\":\"erase\",\"node\":null,\"block\":0,\"address\":0,\"done\":0,"
              "\"total\":0,\"rate\":0.000,"
              "\"result\":\"failed\",\"code\":-22,\"message\":\"node 1 did not erase\"}");
}

TEST(Progress, PlainKeepsALogShortAndLeavesFailuresToStandardError) {
    std::ostringstream out;
    auto reporter = make_reporter(ProgressStyle::kPlain, out);
    for (const Event& e : write_events(1000)) reporter->report(e);
    Event failed;
    failed.phase = "execute";
    failed.result = "failed";
    failed.text = "not written";
    reporter->report(failed);
    const auto lines = lines_of(out.str());
    EXPECT_LE(lines.size(), 11u);
    EXPECT_GE(lines.size(), 10u);
    EXPECT_EQ(lines.back(),
              "write: 100%  100000/100000 bytes  block 1000/1000 at 0x0801863C  48.8 KiB/s  0:00 "
              "left");
    for (const std::string& line : lines) EXPECT_EQ(line.find("not written"), std::string::npos);
}

TEST(Progress, BarRedrawsOneLineAndEndsIt) {
    std::ostringstream out;
    auto reporter = make_reporter(ProgressStyle::kBar, out);
    for (const Event& e : write_events(4)) reporter->report(e);
    Event next;
    next.phase = "execute";
    next.text = "node 1 started";
    reporter->report(next);
    const std::string text = out.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 4);
    EXPECT_EQ(lines_of(text).size(), 2u);
    EXPECT_EQ(lines_of(text).back(), "node 1 started");
}

TEST(Progress, BarShowsPercentBytesRateAndTimeLeft) {
    Event e = write_events(4)[0];
    EXPECT_EQ(format_bar(e),
              "[=======                       ]  25%  100/400 bytes  200 B/s  0:02 left");
    e.seconds = 0;
    EXPECT_EQ(format_bar(e),
              "[=======                       ]  25%  100/400 bytes  0 B/s  --:-- left");
}

TEST(Progress, RatesAndDurations) {
    EXPECT_EQ(format_rate(512), "512 B/s");
    EXPECT_EQ(format_rate(1536), "1.5 KiB/s");
    EXPECT_EQ(format_rate(3 * 1024 * 1024), "3.0 MiB/s");
    EXPECT_EQ(format_duration(0.4), "0:00");
    EXPECT_EQ(format_duration(65), "1:05");
    EXPECT_EQ(format_duration(3725), "62:05");
}

TEST(LineLimit, TheSlowerOfLineAndBusBounds) {
    // 1024-byte blocks: 129 data frames and WriteInfo; 210 bits a record on the line.
    const LineLimit slow_line = line_limit(115200, 500000, 1024);
    EXPECT_TRUE(slow_line.serial_bound());
    EXPECT_NEAR(slow_line.bytes_per_second(), 1024 / (130 * 210.0 / 115200), 0.01);
    // 128 full frames of 131 bits, one of 2 bytes (83), WriteInfo (131), two replies (67).
    const LineLimit slow_bus = line_limit(2000000, 500000, 1024);
    EXPECT_FALSE(slow_bus.serial_bound());
    EXPECT_NEAR(slow_bus.bytes_per_second(), 1024 / ((129 * 131 + 83 + 2 * 67) / 500000.0), 0.01);
}

TEST(Blocks, EachSegmentFromItsOwnAddressInBlocks) {
    Image image;
    image.segments = {{0x1000, std::vector<std::uint8_t>(2500, 1)},
                      {0x8000, std::vector<std::uint8_t>(1024, 2)},
                      {0xFFFFFFFF, {3}}};
    const std::vector<Block> blocks = cut_blocks(image, 1024);
    ASSERT_EQ(blocks.size(), 5u);
    const std::pair<std::uint32_t, std::uint32_t> expected[] = {
        {0x1000, 1024}, {0x1400, 1024}, {0x1800, 452}, {0x8000, 1024}, {0xFFFFFFFF, 1}};
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].address, expected[i].first) << i;
        EXPECT_EQ(blocks[i].size, expected[i].second) << i;
    }
    EXPECT_EQ(blocks[2].data, image.segments[0].bytes.data() + 2048);
    EXPECT_EQ(blocks[4].data[0], 3);
}

}  // namespace

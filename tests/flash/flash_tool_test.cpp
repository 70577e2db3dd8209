// kova-flash as a user runs it: the whole update against the virtual node in the
// tool's own process (--simulate), failed blocks with and without retries, and
// the failures a bench meets (a bad image, a silent adapter, a port that is not
// there), each with its exit code and one line on standard error.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pty.h"
#include "tool_process.h"

namespace {

using kova::test::run_tool;
using kova::test::ToolRun;

const std::string kTool = KOVA_FLASH_BINARY;
const std::string kSample = KOVA_SAMPLE_IMAGE;  // 22884 bytes, 24 blocks of 1024

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
        ++n;
    return n;
}

ToolRun flash_simulated(std::vector<std::string> options) {
    std::vector<std::string> args = {kTool, "flash", kSample, "--simulate"};
    args.insert(args.end(), options.begin(), options.end());
    return run_tool(args);
}

std::string write_file(const std::string& name, const std::string& text) {
    const std::string path = testing::TempDir() + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

TEST(FlashTool, UpdatesTheVirtualNodeAndVerifiesItsFlash) {
    // Each way through: the defaults, small blocks, a bit-rate switch, the host's codes.
    const std::vector<std::vector<std::string>> option_sets = {
        {},
        {"--block", "100"},
        {"--new-bitrate", "1000000"},
        {"--bitrate", "250000", "--block", "4096"},
        {"--codes", "07,08,09,0A,0B,0C,01,02", "--node", "0x7F"},
    };
    for (const auto& options : option_sets) {
        const ToolRun r = flash_simulated(options);
        SCOPED_TRACE(testing::PrintToString(options));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("verified: the virtual node's flash equals the image"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("flashed 22884 bytes in "), std::string::npos) << r.out;
    }
}

TEST(FlashTool, SummaryGivesBytesBlocksTimeThroughputAndTheLinesLimit) {
    const ToolRun r = flash_simulated({});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string last = lines_of(r.out).back();
    EXPECT_EQ(last.find("flashed 22884 bytes in 24 blocks, 0 retries, in "), 0u) << last;
    EXPECT_NE(last.find(" s in all: "), std::string::npos) << last;
    EXPECT_NE(last.find("KiB/s, "), std::string::npos) << last;
    EXPECT_NE(last.find("% of the limit of the CAN bus at 500000 bit/s"), std::string::npos)
        << last;
}

TEST(FlashTool, JsonProgressIsWholeObjectsOnEveryLine) {
    const ToolRun r = flash_simulated({"--progress", "json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string phases;
    std::size_t writes = 0;
    for (const std::string& line : lines_of(r.out)) {
        ASSERT_TRUE(line.starts_with("{\"phase\":\"") && line.ends_with("}")) << line;
        for (const char* field : {"\"block\":", "\"address\":", "\"done\":", "\"total\":22884",
                                  "\"rate\":", "\"result\":\"ok\""}) {
            EXPECT_NE(line.find(field), std::string::npos) << field << " in " << line;
        }
        const std::string phase = line.substr(10, line.find('"', 10) - 10);
        if (phase == "write") {
            ++writes;
        } else {
            phases += phase + " ";
        }
    }
    EXPECT_EQ(writes, 24u);
    // The library's own line arrives as a JSON line too.
    EXPECT_EQ(phases, "image library open init check erase execute verify done ");
    EXPECT_NE(r.out.find("\"message\":\"Open Success!\""), std::string::npos);
}

TEST(FlashTool, FailedBlockWithoutRetriesEndsTheUpdate) {
    const ToolRun r = flash_simulated({"--simulate-fail", "3", "--retries", "0"});
    EXPECT_EQ(r.exit_code, 6);
    EXPECT_EQ(r.err,
              "kova-flash: block 3 of 24 at 0x08000800 failed: KOVA_ERR_NODE (-23): the node "
              "answered with its failure code; the node's flash is partly written: flash again, or "
              "give --retries\n");
    EXPECT_EQ(r.out.find("started"), std::string::npos) << "the node was started: " << r.out;
}

TEST(FlashTool, FailedBlockIsRetriedAndTheImageStillArrivesWhole) {
    const ToolRun r = flash_simulated({"--simulate-fail", "3:2", "--retries", "2"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(count_of(r.out, "block 3 of 24 at 0x08000800 failed: KOVA_ERR_NODE (-23)"), 2u)
        << r.out;
    EXPECT_NE(r.out.find("; retry 2 of 2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("verified"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("24 blocks, 2 retries"), std::string::npos) << r.out;
}

TEST(FlashTool, BlockFailingMoreOftenThanRetriesEndsTheUpdate) {
    const ToolRun r = flash_simulated({"--simulate-fail", "24:3", "--progress", "json"});
    EXPECT_EQ(r.exit_code, 6);
    EXPECT_EQ(r.err,
              "kova-flash: block 24 of 24 at 0x0803FF00 failed 3 times: KOVA_ERR_NODE (-23): the "
              "node answered with its failure code; the node's flash is partly written: flash "
              "again\n");
    const std::string last = lines_of(r.out).back();
    EXPECT_TRUE(last.starts_with("{\"phase\":\"write\",\"block\":24,\"address\":134479616,"))
        << last;
    EXPECT_NE(last.find("\"result\":\"failed\",\"blocks\":24,\"code\":-23,\"exit\":6"),
              std::string::npos)
        << last;
    EXPECT_EQ(count_of(r.out, "\"result\":\"retry\""), 2u);
}

TEST(FlashTool, BadImageSendsNothing) {
    const std::string path =
        write_file("bad.hex", ":0400000001020304F2\n:0400040001020304F1\n:00000001FF\n");
    kova::test::Pty adapter;
    const ToolRun r = run_tool(
        {kTool, "flash", path, "--port", "COM" + std::to_string(adapter.port()), "--node", "1"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.err, "kova-flash: " + path + ": line 2: bad checksum; nothing was sent\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(adapter.read(1, 200).empty()) << "bytes reached the adapter";
}

TEST(FlashTool, SilentAdapterIsNamedWithWhatToCheck) {
    kova::test::Pty adapter;  // a port with nothing behind it
    const std::string port = "COM" + std::to_string(adapter.port());
    const ToolRun r = run_tool({kTool, "flash", kSample, "--port", port, "--node", "1"});
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.err, "kova-flash: the adapter on " + port + " (" + adapter.path() +
                         ") did not take the CAN bit rate 500000; check its power, --port and "
                         "--baud\n");
    EXPECT_FALSE(adapter.read(1, 200).empty()) << "the bit rate was never sent";
}

TEST(FlashTool, PortThatDoesNotOpen) {
    const ToolRun r = run_tool({kTool, "flash", kSample, "--port", "/dev/pts/999", "--node", "1"});
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.err,
              "kova-flash: cannot open COM1999 (/dev/pts/999) at 115200 baud; check the port with "
              "'kova-flash list' and that no other program holds it\n");
}

TEST(FlashTool, ListNamesEachPortWithItsDevice) {
    const ToolRun r = run_tool({kTool, "list"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const std::string& line : lines_of(r.out)) {
        // "COM1     /dev/ttyS0", maybe with the USB identity after it.
        const std::size_t end = line.find_first_not_of("0123456789", 3);
        const bool listed = line.starts_with("COM") && end > 3 && end != std::string::npos &&
                            line.find_first_not_of(' ', end) > end &&
                            line.compare(line.find_first_not_of(' ', end), 5, "/dev/") == 0;
        EXPECT_TRUE(listed || line == "no serial ports found") << line;
    }
}

TEST(FlashTool, UsageErrorsComeFromTheProgramToo) {
    const ToolRun r = run_tool({kTool, "flash", kSample, "--node", "1"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err,
              "kova-flash: --port is required (or --simulate); see 'kova-flash flash --help'\n");
    EXPECT_EQ(r.out, "");
}

}  // namespace

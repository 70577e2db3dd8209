// kova-flash on the paths a careless user or a controller takes: every JSON run ends
// in a line that says so, files that are not images or cannot be read, codes that
// cannot work, output that nobody reads any more and a terminal that hangs up. The
// tool runs as a child process against kova-sim; the node's flash is read back.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "image/sha256.h"
#include "pty.h"
#include "tool_fixture.h"
#include "tool_process.h"

namespace {

using kova::test::json_lines_of;
using kova::test::lines_of;
using kova::test::run_tool;
using kova::test::SimProcess;
using kova::test::ToolProcess;
using kova::test::ToolRun;
using enum kova::flash::ExitCode;

const std::string kTool = KOVA_FLASH_BINARY;
const std::string kSim = KOVA_SIM_BINARY;
const std::string kSample = KOVA_SAMPLE_IMAGE;  // 22884 bytes, 24 blocks of 1024

SimProcess start_sim(const std::string& name, std::vector<std::string> options = {}) {
    return SimProcess(kSim, kova::test::fresh_dir(name), std::move(options));
}

std::vector<std::uint8_t> sample_in_flash() {
    return kova::test::hex_in_flash(kSample, 256 * 1024);
}

std::vector<std::string> flash_args(const std::string& image, const std::string& port,
                                    std::vector<std::string> options = {}) {
    std::vector<std::string> args = {kTool, "flash", image, "--port", port};
    args.insert(args.end(), options.begin(), options.end());
    if (std::find(args.begin(), args.end(), "--baud") == args.end())
        args.insert(args.end(), {"--baud", "921600"});
    return args;
}

std::string write_file(const std::string& name, const std::string& text) {
    const std::string path = kova::test::fresh_dir("file") + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// A controller reads numbered lines until one has failed or is done; then the exit
// code follows. That holds for a usage error as for a node that never answers.
TEST(FlashPaths, EveryJsonRunEndsInFailedOrDone) {
    SimProcess sim = start_sim("json-end");
    const std::string bad = write_file("bad.hex", ":0400000001020304F3\n:00000001FF\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exit_code;
        std::string phase;  // of the last line
    };
    const Case cases[] = {
        {"usage",
         {kTool, "flash", kSample, "--node", "1", "--progress", "json"},
         kExitUsage,
         "usage"},
        {"bad option value",
         {kTool, "flash", kSample, "--simulate", "--block", "0", "--progress=json"},
         kExitUsage,
         "usage"},
        {"bad image",
         {kTool, "flash", bad, "--simulate", "--progress", "json"},
         kExitImage,
         "image"},
        {"missing image",
         {kTool, "flash", "/nonexistent/a.hex", "--simulate", "--progress", "json"},
         kExitImage,
         "image"},
        {"port that does not open",
         {kTool, "flash", kSample, "--port", "/dev/pts/999", "--node", "1", "--progress", "json"},
         kExitAdapter,
         "open"},
        {"absent node",
         flash_args(kSample, sim.port(),
                    {"--node", "3", "--timeout", "200", "--retries", "0", "--progress", "json"}),
         kExitNode, "check"},
        {"done", flash_args(kSample, sim.port(), {"--node", "1", "--progress", "json"}), kExitOk,
         "done"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun r = run_tool(c.args, 60000);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        const auto objects = json_lines_of(r.out);
        ASSERT_FALSE(objects.empty()) << r.err;
        for (std::size_t i = 0; i < objects.size(); ++i) {
            ASSERT_FALSE(objects[i].empty()) << lines_of(r.out)[i];
            EXPECT_EQ(objects[i].at("seq"), std::to_string(i + 1));
            EXPECT_EQ(objects[i].count("schema"), i == 0 ? 1u : 0u);
            EXPECT_EQ(objects[i].count("node"), 1u) << lines_of(r.out)[i];
        }
        const auto& last = objects.back();
        EXPECT_EQ(last.at("phase"), c.phase);
        if (c.exit_code == kExitOk) {
            EXPECT_EQ(last.at("result"), "ok");
            EXPECT_EQ(last.at("node"), "1");
        } else {
            EXPECT_EQ(last.at("result"), "failed");
            EXPECT_EQ(last.at("exit"), std::to_string(c.exit_code));
            // The same line a person reads on standard error.
            EXPECT_EQ("kova-flash: " + last.at("message") + "\n", r.err);
        }
    }
}

// A FIFO would block the open before anything is sent; none of these reach the port,
// and each says why in the system's words.
TEST(FlashPaths, FilesThatAreNoImageAreRefusedWithTheReason) {
    const std::string dir = kova::test::fresh_dir("odd-files");
    const std::string fifo = dir + "/fifo.hex";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string loop = dir + "/loop.hex";
    ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
    struct Case {
        std::string path, says;
    };
    const Case cases[] = {
        {fifo,
         "is not a regular file (a pipe, device or socket); give an image file, or - to "
         "read the image from standard input; nothing was sent"},
        {"/dev/zero", "is not a regular file"},
        {dir + "/missing.hex", "cannot read the file: No such file or directory; nothing was sent"},
        {loop, "cannot read the file: Too many levels of symbolic links; nothing was sent"},
        {dir, "is a directory; give an image file; nothing was sent"},
    };
    kova::test::Pty adapter;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const ToolRun r = run_tool({kTool, "flash", c.path, "--port",
                                    "COM" + std::to_string(adapter.port()), "--node", "1"},
                                   10000);
        EXPECT_EQ(r.exit_code, kExitImage) << r.err;
        EXPECT_TRUE(r.err.starts_with("kova-flash: " + c.path + ": " + c.says)) << r.err;
    }
    EXPECT_TRUE(adapter.read(1, 200).empty()) << "bytes reached the adapter";
}

// Two codes alike: the node takes the first of a repeated command, and a reply is told by
// its code alone. Refused before the port opens, so that the node keeps its firmware.
TEST(FlashPaths, CodesThatRepeatAreRefusedBeforeTheErase) {
    SimProcess sim = start_sim("codes");
    const char* codes[] = {"01,01,03,04,05,06,0E,0F", "01,02,03,04,05,06,0F,0F",
                           "01,02,03,04,05,0E,0E,0F", "1,2,3,4,5,6,0x0E,e"};
    for (const char* c : codes) {
        SCOPED_TRACE(c);
        const ToolRun r = run_tool(flash_args(kSample, sim.port(), {"--node", "1", "--codes", c}));
        EXPECT_EQ(r.exit_code, kExitUsage) << r.err;
        EXPECT_NE(r.err.find("twice"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("the eight must differ"), std::string::npos) << r.err;
    }
    const std::string counters = sim.stop();
    EXPECT_NE(counters.find("checks 0, erases 0,"), std::string::npos) << counters;
}

// Output whose reader has gone (| head) fails as a write; the flash goes on to its end.
TEST(FlashPaths, ClosedOutputPipeDoesNotStopTheFlash) {
    SimProcess sim = start_sim("pipe", {"--physical", "--line-baud", "115200"});
    std::vector<std::string> args = {"/bin/bash", "-c",
                                     "\"$@\" | head -n 2 >/dev/null; exit ${PIPESTATUS[0]}", "-"};
    const auto flash =
        flash_args(kSample, sim.port(), {"--node", "1", "--baud", "115200", "--progress", "plain"});
    args.insert(args.end(), flash.begin(), flash.end());
    const ToolRun r = run_tool(args, 60000);
    EXPECT_EQ(r.exit_code, kExitOk) << r.err;
    sim.stop();
    EXPECT_EQ(sim.dump(), sample_in_flash());
}

// A hang-up (the terminal closed) stops the flash as SIGTERM does, at the next block,
// and says what it left behind.
TEST(FlashPaths, HangUpStopsLikeSigterm) {
    SimProcess sim = start_sim("hangup", {"--physical", "--line-baud", "115200"});
    ToolProcess tool(flash_args(kSample, sim.port(),
                                {"--node", "1", "--baud", "115200", "--progress", "plain"}));
    ASSERT_TRUE(tool.wait_for_output("write:", 20000)) << tool.out();
    tool.signal(SIGHUP);
    EXPECT_EQ(tool.finish(20000), kExitTerminated) << tool.err();
    EXPECT_TRUE(tool.err().ends_with("the node's flash is partly written: flash again\n"))
        << tool.err();
}

// A large block at a low baud spends seconds on the line before the node can answer:
// the wait for its verdict grows with it, and the image arrives whole.
TEST(FlashPaths, LargeBlocksAtALowBaudAreWaitedFor) {
    for (const char* block : {"8192", "16384"}) {
        SCOPED_TRACE(block);
        SimProcess sim = start_sim("large-block", {"--physical", "--line-baud", "115200"});
        const ToolRun r = run_tool(flash_args(kSample, sim.port(),
                                              {"--node", "1", "--baud", "115200", "--block", block,
                                               "--retries", "0", "--progress", "plain"}),
                                   60000);
        EXPECT_EQ(r.exit_code, kExitOk) << r.err;
        sim.stop();
        EXPECT_EQ(sim.dump(), sample_in_flash());
    }
}

// After --new-bitrate the adapter is put back at the first bit rate, so that the next
// command at the default finds the bus; the node is back there after its restart too.
TEST(FlashPaths, AdapterIsPutBackAfterANewBitRate) {
    SimProcess sim = start_sim("new-bitrate");
    const ToolRun r = run_tool(flash_args(
        kSample, sim.port(), {"--node", "1", "--new-bitrate", "1000000", "--progress", "plain"}));
    ASSERT_EQ(r.exit_code, kExitOk) << r.err;
    EXPECT_NE(r.out.find("\nthe adapter back at 500000 bit/s\n"), std::string::npos) << r.out;
    const ToolRun rate =
        run_tool({kTool, "config", "get", "bitrate", "--port", sim.port(), "--baud", "921600"});
    EXPECT_EQ(rate.exit_code, kExitOk) << rate.err;
    EXPECT_NE(rate.out.find("= 500000 "), std::string::npos) << rate.out;
    const ToolRun again = run_tool(flash_args(kSample, sim.port(), {"--node", "1"}));
    EXPECT_EQ(again.exit_code, kExitOk) << again.err;
    sim.stop();
    EXPECT_EQ(sim.dump(), sample_in_flash());
}

// The hash a gang's children check against, by coreutils' sha256sum: the lengths around
// the padding's edges (55, 56, 63, 64 bytes) and more than one chunk.
TEST(FlashPaths, Sha256AgreesWithSha256sum) {
    for (const std::size_t size : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u, 70000u}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + 7);
        const std::string path = write_file("hash.bin", bytes);
        const ToolRun r = run_tool({"/usr/bin/sha256sum", path}, 10000);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(kova::flash::sha256_hex(bytes), r.out.substr(0, 64));
    }
}

// A board flashes the bytes its gang's parent checked, or nothing: a file replaced right
// after the start never leaves two boards with different images that both say "ok".
TEST(FlashPaths, GangBoardsGetTheBytesTheParentRead) {
    const std::string dir = kova::test::fresh_dir("gang-image");
    const std::string image = dir + "/app.hex";
    std::filesystem::copy_file(kSample, image);
    const std::string other =
        write_file("other.hex", ":020000040800F2\n:04000000DEADBEEFC4\n:00000001FF\n");

    // A child given a hash that its file does not have sends nothing.
    SimProcess lone = start_sim("gang-image-lone");
    const ToolRun refused = run_tool(
        flash_args(image, lone.port(), {"--node", "1", "--image-sha256", std::string(64, '0')}));
    EXPECT_EQ(refused.exit_code, kExitImage) << refused.err;
    EXPECT_EQ(refused.err, "kova-flash: " + image +
                               ": the file changed after the gang run began (its SHA-256 "
                               "differs); nothing was sent\n");
    EXPECT_NE(lone.stop().find("checks 0, erases 0,"), std::string::npos);

    SimProcess a = start_sim("gang-image-a");
    SimProcess b = start_sim("gang-image-b");
    ToolProcess tool({kTool, "flash", image, "--node", "1", "--port", a.port() + "," + b.port(),
                      "--progress", "plain"});
    usleep(10000);
    std::filesystem::rename(other, image);  // replaced whole, as an editor or build does
    const int code = tool.finish(60000);
    a.stop();
    b.stop();
    const auto flashed = sample_in_flash();
    for (SimProcess* sim : {&a, &b}) {
        const bool ok = tool.out().find("\n" + sim->port() + "  1     ok ") != std::string::npos;
        SCOPED_TRACE(sim->port() + (ok ? " ok" : " refused"));
        if (ok) {
            EXPECT_EQ(sim->dump(), flashed);
        } else {
            EXPECT_NE(tool.out().find(sim->port() + ": " + image + ": the file changed"),
                      std::string::npos)
                << tool.out();
        }
    }
    EXPECT_TRUE(code == kExitOk || code == kExitImage) << code << tool.err();
}

}  // namespace

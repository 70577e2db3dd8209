// kova-flash on the paths a careless user or a controller takes: every JSON run ends
// in a line that says so, files that are not images or cannot be read, codes that
// cannot work, output that nobody reads any more and a terminal that hangs up. The
// tool runs as a child process against kova-sim; the node's flash is read back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/sha256.h"
#include "pty.h"
#include "tool_fixture.h"
#include "tool_process.h"
#include "update/exit_code.h"

namespace {

using kova::test::gang_child_for;
using kova::test::hex_in_flash;
using kova::test::json_lines_of;
using kova::test::lines_of;
using kova::test::run_tool;
using kova::test::SimProcess;
using kova::test::ToolProcess;
using kova::test::ToolRun;
using kova::test::write_file;
using enum kova::flash::ExitCode;

const std::string kTool = KOVA_FLASH_BINARY;
const std::string kSim = KOVA_SIM_BINARY;
const std::string kSample = KOVA_SAMPLE_IMAGE;  // 22884 bytes, 24 blocks of 1024

SimProcess start_sim(const std::string& name, std::vector<std::string> options = {}) {
    return SimProcess(kSim, kova::test::fresh_dir(name), std::move(options));
}

std::vector<std::string> flash_args(const std::string& image, const std::string& port,
                                    std::vector<std::string> options = {}) {
    std::vector<std::string> args = {kTool, "flash", image, "--port", port};
    args.insert(args.end(), options.begin(), options.end());
    if (std::find(args.begin(), args.end(), "--baud") == args.end())
        args.insert(args.end(), {"--baud", "921600"});
    return args;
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
    EXPECT_EQ(sim.dump(), hex_in_flash(kSample));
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
        EXPECT_EQ(sim.dump(), hex_in_flash(kSample));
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
    EXPECT_EQ(sim.dump(), hex_in_flash(kSample));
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
    // The parent may have read the file before the replacement or, on a slow machine,
    // after it: either way every board that says "ok" holds the bytes it read.
    const auto flashed = hex_in_flash(kSample);
    auto replaced = std::vector<std::uint8_t>(flashed.size(), 0xFF);
    const std::uint8_t word[] = {0xDE, 0xAD, 0xBE, 0xEF};
    std::copy(std::begin(word), std::end(word), replaced.begin());
    std::vector<std::vector<std::uint8_t>> held;
    for (SimProcess* sim : {&a, &b}) {
        const bool ok = tool.out().find("\n" + sim->port() + "  1     ok ") != std::string::npos;
        SCOPED_TRACE(sim->port() + (ok ? " ok" : " refused"));
        if (ok) {
            held.push_back(sim->dump());
            EXPECT_TRUE(held.back() == flashed || held.back() == replaced);
            EXPECT_EQ(held.back(), held.front()) << "two boards with two images";
        } else {
            EXPECT_NE(tool.out().find(sim->port() + ": " + image + ": the file changed"),
                      std::string::npos)
                << tool.out();
        }
    }
    EXPECT_TRUE(code == kExitOk || code == kExitImage) << code << tool.err();
}

// kova-flash with its standard output and error on a real pseudo-terminal of a set size,
// as in a terminal window; what it drew is read from the master side.
class TerminalRun {
  public:
    TerminalRun(const std::vector<std::string>& args, unsigned short columns) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        resize(columns);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, ptsname(master_), O_RDWR | O_NOCTTY, 0);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addclose(&actions, master_);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    }
    ~TerminalRun() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
    }

    void resize(unsigned short columns) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        ioctl(master_, TIOCSWINSZ, &size);
    }

    // Reads what was drawn until text shows (true) or timeout_ms passes.
    bool wait_for(const std::string& text, int timeout_ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (screen_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= end || !pump(50)) return false;
        }
        return true;
    }

    // Reads what is drawn for ms.
    void read_for(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end && pump(50)) {
        }
    }

    // Reads to the end; the exit code, or -1.
    int finish(int timeout_ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= end) kill(pid_, SIGKILL);
            pump(50);
        }
        pid_ = -1;
        while (pump(0)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string& screen() const { return screen_; }

  private:
    bool pump(int timeout_ms) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return timeout_ms > 0;
        char buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;
        screen_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int master_ = -1;
    pid_t pid_ = -1;
    std::string screen_;
};

// The widest bar drawn (a stretch between two line starts, CR, LF or a cursor move up,
// that shows a percentage), escape sequences taken out: what a terminal would have to
// wrap. Lines that are printed once, not redrawn, wrap as any output does.
std::size_t widest_bar(const std::string& drawn) {
    std::size_t widest = 0;
    std::string line;
    const auto end_line = [&] {
        if (line.find("% ") != std::string::npos) widest = std::max(widest, line.size());
        line.clear();
    };
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        const char c = drawn[i];
        if (c == '\x1b' && i + 1 < drawn.size() && drawn[i + 1] == '[') {
            i += 2;
            while (i < drawn.size() && !std::isalpha(static_cast<unsigned char>(drawn[i]))) ++i;
            if (i < drawn.size() && drawn[i] == 'A') end_line();
            continue;
        }
        if (c == '\r' || c == '\n') {
            end_line();
            continue;
        }
        line += c;
    }
    end_line();
    return widest;
}

// In a narrow terminal the bar fits, for one board and for a gang's stacked bars, and
// it follows the window when it is made narrower still: lines are cut, never wrapped.
TEST(FlashPaths, BarsFitTheTerminalAndFollowItsWidth) {
    struct Case {
        const char* name;
        int boards;
        unsigned short columns, narrower;
    };
    const Case cases[] = {{"one board, 80 columns", 1, 80, 40},
                          {"one board, 60 columns", 1, 60, 30},
                          {"gang, 80 columns", 2, 80, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<SimProcess>> sims;
        std::string ports;
        for (int i = 0; i < c.boards; ++i) {
            sims.push_back(std::make_unique<SimProcess>(
                kSim, kova::test::fresh_dir("width"),
                std::vector<std::string>{"--physical", "--line-baud", "115200"}));
            ports += (ports.empty() ? "" : ",") + sims.back()->port();
        }
        TerminalRun run({kTool, "flash", kSample, "--node", "1", "--baud", "115200", "--port",
                         ports, "--retries", "0"},
                        c.columns);
        ASSERT_TRUE(run.wait_for("%", 20000)) << run.screen();
        const std::size_t wide_part = run.screen().size();
        run.resize(c.narrower);
        // What was drawn before the resize, and a redraw or two at the old width that
        // may be under way, are read off first.
        run.read_for(1000);
        const std::size_t narrow_from = run.screen().size();
        ASSERT_TRUE(run.wait_for("%", 100)) << run.screen();
        EXPECT_EQ(run.finish(60000), kExitOk) << run.screen();
        const std::string& screen = run.screen();
        // Up to the summing up, whose table is printed once.
        const std::size_t bars_end = c.boards > 1 ? screen.find("\nport ") : screen.find("100%");
        ASSERT_NE(bars_end, std::string::npos) << screen;
        EXPECT_LT(widest_bar(screen.substr(0, wide_part)), c.columns) << screen;
        EXPECT_GT(widest_bar(screen.substr(0, wide_part)), c.narrower) << "narrowed too early";
        EXPECT_LT(widest_bar(screen.substr(narrow_from, bars_end - narrow_from)), c.narrower)
            << screen.substr(narrow_from);
        EXPECT_GT(std::count(screen.begin(), screen.end(), '%'), 4) << screen;
    }
}

// What a failure or a stop says it left behind must be true: after the erase and before
// any block nothing is written, and a node that refuses the first block most likely has
// no flash at that address, which flashing again the same way cannot mend.
TEST(FlashPaths, FailuresSayWhatTheyLeftBehind) {
    SimProcess sim = start_sim("left-behind");
    const std::string raw = write_file("app.bin", std::string(3000, '\x5A'));
    const ToolRun wrong = run_tool(
        flash_args(raw, sim.port(), {"--node", "1", "--address", "0x00010000", "--retries", "0"}));
    EXPECT_EQ(wrong.exit_code, kExitWrite) << wrong.err;
    EXPECT_EQ(wrong.err,
              "kova-flash: block 1 of 3 at 0x00010000 failed: KOVA_ERR_NODE (-23): the node "
              "answered with its failure code; the node's flash is erased and none of the image "
              "is written; a node that refuses the first block may not have flash at its "
              "address: check --address (raw binaries) and --flash-base against the node, then "
              "flash again\n");
    sim.stop();
    EXPECT_EQ(sim.dump(), std::vector<std::uint8_t>(256 * 1024, 0xFF));
}

// Several filters in one --filter, as --port and --node take lists; Ctrl-C and SIGTERM
// are the monitor's ordinary end, exit 0, with every frame seen written out.
TEST(FlashPaths, MonitorTakesAFilterListAndEndsAtASignal) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const std::string fifo = kova::test::fresh_dir("monitor") + "/control";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        SimProcess sim = start_sim("monitor", {"--control", fifo});
        ToolProcess tool({kTool, "monitor", "--port", sim.port(), "--baud", "921600", "--filter",
                          "123:7FF,200:7FF", "-v"});
        ASSERT_TRUE(tool.wait_for_error("Open Success!", 10000)) << tool.err();
        usleep(200000);  // the callback is installed just after the first check
        {
            std::ofstream control(fifo);
            control << "frame 300#01\nframe 123#02\nframe 201#03\nframe 200#04\n" << std::flush;
        }
        ASSERT_TRUE(tool.wait_for_output(" 200#04\n", 10000)) << tool.out();
        tool.signal(signal);
        EXPECT_EQ(tool.finish(10000), kExitOk) << tool.err();
        const auto lines = lines_of(tool.out());
        ASSERT_EQ(lines.size(), 2u) << tool.out();
        EXPECT_TRUE(lines[0].ends_with(" 123#02")) << lines[0];
        EXPECT_TRUE(lines[1].ends_with(" 200#04")) << lines[1];
    }
}

// kova-sim's usage names the program and its block option counts from 1 in words.
TEST(FlashPaths, SimulatorHelpAndBlockNumbersInWords) {
    const ToolRun help = run_tool({kSim, "--help"}, 10000);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("\nUsage: kova-sim [OPTIONS]\n"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("  --fail-block N ...  "), std::string::npos) << help.out;
    for (const char* bad : {"0", "-1", "x", "1.5"}) {
        SCOPED_TRACE(bad);
        const ToolRun r = run_tool({kSim, "--fail-block", bad}, 10000);
        EXPECT_EQ(r.exit_code, kExitUsage);
        EXPECT_NE(r.err.find("--fail-block: blocks are counted from 1: give a whole number of at "
                             "least 1, not " +
                             std::string(bad)),
                  std::string::npos)
            << r.err;
    }
}

// A long erase shows that it is under way: on a terminal with the seconds so far, counted
// on the line that the erase's end then clears; in a log with the time it may take.
TEST(FlashPaths, LongEraseIsShownWithItsTimeSoFar) {
    SimProcess sim = start_sim("erase-shown", {"--erase-ms", "2600"});
    TerminalRun run({kTool, "flash", kSample, "--node", "1", "--baud", "921600", "--port",
                     sim.port(), "--erase-timeout", "8000"},
                    80);
    EXPECT_EQ(run.finish(30000), kExitOk) << run.screen();
    const std::string& screen = run.screen();
    const std::size_t begun = screen.find("node 1 is erasing (up to 8.0 s)\r\n");
    const std::size_t one = screen.find("\rnode 1 erasing: 1 s\x1b[K");
    const std::size_t two = screen.find("\rnode 1 erasing: 2 s\x1b[K");
    const std::size_t ended = screen.find("node 1 erased in ");
    EXPECT_NE(begun, std::string::npos) << screen;
    EXPECT_NE(two, std::string::npos) << screen;
    EXPECT_TRUE(begun < one && one < two && two < ended) << screen;
    EXPECT_EQ(screen.find("erasing: 4 s"), std::string::npos) << screen;  // 2.6 s, wide margin
    EXPECT_NE(screen.substr(two, ended - two).find("\r\x1b[K"), std::string::npos)
        << "the count is not cleared";

    const ToolRun logged =
        run_tool(flash_args(kSample, sim.port(), {"--node", "1", "--progress", "plain"}));
    EXPECT_EQ(logged.exit_code, kExitOk) << logged.err;
    EXPECT_NE(logged.out.find("\nnode 1 is erasing (up to 10.0 s)\n"), std::string::npos)
        << logged.out;
    EXPECT_EQ(logged.err.find("erasing:"), std::string::npos) << logged.err;
}

// A gang's plain lines and table tell each board's block, retries and end in words: a
// board retried, one interrupted by nobody but killed, one done.
TEST(FlashPaths, GangLinesAndTableSayWhatHappened) {
    const std::vector<std::string> slow = {"--physical", "--line-baud", "115200"};
    SimProcess good = start_sim("gang-words-good", slow);
    std::vector<std::string> failing_options = slow;
    failing_options.insert(failing_options.end(), {"--fail-block", "3"});
    SimProcess retried = start_sim("gang-words-retried", failing_options);
    SimProcess killed = start_sim("gang-words-killed", slow);
    ToolProcess tool({kTool, "flash", kSample, "--node", "1", "--baud", "115200", "--retries", "1",
                      "--port", good.port() + "," + retried.port() + "," + killed.port(),
                      "--progress", "plain"});
    ASSERT_TRUE(tool.wait_for_output(killed.port() + ": write:", 20000)) << tool.out();
    const pid_t child = gang_child_for(killed.port());
    ASSERT_GT(child, 0);
    kill(child, SIGKILL);
    EXPECT_EQ(tool.finish(60000), kExitFailed) << tool.err();
    const std::string& out = tool.out();
    EXPECT_NE(out.find(good.port() + ": write: 13%  3072/22884 bytes  block 3/24 at 0x08000800  "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\nport     node  result   bytes   time     retries  rate\n"),
              std::string::npos)
        << out;
    const auto row = [&](const SimProcess& sim) {
        const std::size_t at = out.find("\n" + sim.port() + "  1  ");
        return at == std::string::npos ? std::string()
                                       : out.substr(at + 1, out.find('\n', at + 1) - at - 1);
    };
    EXPECT_TRUE(row(good).starts_with(good.port() + "  1     ok        22884 ")) << row(good);
    EXPECT_NE(row(good).find(" s        0  "), std::string::npos) << row(good);
    EXPECT_TRUE(row(retried).starts_with(retried.port() + "  1     ok        22884 "))
        << row(retried);
    EXPECT_NE(row(retried).find(" s        1  "), std::string::npos) << row(retried);
    EXPECT_TRUE(row(killed).starts_with(killed.port() + "  1     killed  ")) << row(killed);
    EXPECT_NE(out.find("\n" + killed.port() +
                       ": the flasher for this port was ended by a signal before it said why; its "
                       "node may be partly erased or written: flash again\n"),
              std::string::npos)
        << out;
    good.stop();
    retried.stop();
    EXPECT_EQ(good.dump(), hex_in_flash(kSample));
    EXPECT_EQ(retried.dump(), hex_in_flash(kSample));
}

// With several nodes, a node that fails says what became of the others; --keep-going goes
// on with them and ends with each node's outcome and the worst exit code.
TEST(FlashPaths, EachNodesOutcomeAndKeepGoing) {
    struct Case {
        std::vector<std::string> options;
        std::string err;          // ends standard error
        bool flashed1, flashed2;  // what the nodes' flash holds afterwards
    };
    const Case cases[] = {
        {{"--node", "3,1"},
         "kova-flash: node 3 failed the check: KOVA_ERR_TIMEOUT (-22): no answer from the node "
         "in time; check --node, --bitrate, --codes and the bus wiring, and that the node is in "
         "its bootloader, not running its application; node 1 was not tried (--keep-going goes "
         "on with the next node)\n",
         false,
         false},
        {{"--node", "1,3,2"},
         "; node 1 is updated; node 2 was not tried (--keep-going goes on with the next node)\n",
         true,
         false},
        {{"--node", "3,1,2", "--keep-going"},
         "kova-flash: nodes: node 3 failed (exit 5), node 1 ok, node 2 ok\n",
         true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        SimProcess sim = start_sim("outcomes", {"--node", "1", "--node", "2"});
        std::vector<std::string> options = c.options;
        options.insert(options.end(), {"--timeout", "200", "--retries", "0", "--progress", "json"});
        const ToolRun r = run_tool(flash_args(kSample, sim.port(), options));
        EXPECT_EQ(r.exit_code, kExitNode) << r.err;
        EXPECT_TRUE(r.err.ends_with(c.err)) << r.err;
        const auto objects = json_lines_of(r.out);
        ASSERT_FALSE(objects.empty());
        EXPECT_EQ(objects.back().at("result"), "failed");
        EXPECT_EQ(objects.back().at("exit"), "5");
        sim.stop();
        const std::vector<std::uint8_t> erased(256 * 1024, 0xFF);
        EXPECT_EQ(sim.dump(1), c.flashed1 ? hex_in_flash(kSample) : erased);
        EXPECT_EQ(sim.dump(2), c.flashed2 ? hex_in_flash(kSample) : erased);
    }
}

// config: every identifier listed with its name and length, names in any case, hex as
// given, and the bit rate held to the range flash takes, so that no value takes the
// adapter off the bus.
TEST(FlashPaths, ConfigListsNamesAndKeepsTheBitRateInRange) {
    const ToolRun list = run_tool({kTool, "config", "list"}, 10000);
    EXPECT_EQ(list.exit_code, kExitOk) << list.err;
    EXPECT_EQ(list.out,
              "0x1FFFEA0            -         1 byte\n"
              "0x1FFFEB0            -         1 byte\n"
              "0x1FFFED0            bitrate   4 bytes\n"
              "0x1FFFEE0-0x1FFFEED  -         8 bytes\n"
              "0x1FFFEFF            -         4 bytes\n");

    SimProcess sim = start_sim("config");
    const auto config = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {kTool, "config"});
        args.insert(args.end(), {"--port", sim.port(), "--baud", "921600"});
        return run_tool(args, 20000);
    };
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string out, err;
    };
    const Case cases[] = {
        {{"get", "BitRate"}, kExitOk, "0x1FFFED0 = 500000 (20 A1 07 00)\n", ""},
        {{"set", "0x1FFFEFF", "0x1234"},
         kExitOk,
         "0x1FFFEFF = 0x1234 (34 12 00 00), was 0x0 (00 00 00 00)\n",
         ""},
        {{"set", "bitrate", "0"},
         kExitUsage,
         "",
         "kova-flash: VALUE 0 is not a number from 1000 to 1000000; see 'kova-flash config set "
         "--help'\n"},
        {{"set", "BITRATE", "4294967295"},
         kExitUsage,
         "",
         "kova-flash: VALUE 4294967295 is not a number from 1000 to 1000000; see 'kova-flash "
         "config set --help'\n"},
        {{"set", "bitrate", "125000"},
         kExitOk,
         "0x1FFFED0 = 125000 (48 E8 01 00), was 500000 (20 A1 07 00)\n",
         ""},
        {{"get", "bitrate"}, kExitOk, "0x1FFFED0 = 125000 (48 E8 01 00)\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ToolRun r = config(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace

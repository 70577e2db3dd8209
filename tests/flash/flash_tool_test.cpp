// kova-flash as a user runs it: the whole update against the virtual node in the
// tool's own process (--simulate), failed blocks with and without retries, and
// the failures a bench meets (a bad image, a silent adapter, a port that is not
// there), each with its exit code and one line on standard error.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pty.h"
#include "tool_fixture.h"
#include "tool_process.h"
#include "update/exit_code.h"

namespace {

using kova::test::fresh_dir;
using kova::test::gang_child_for;
using kova::test::hex_in_flash;
using kova::test::lines_of;
using kova::test::run_tool;
using kova::test::SimProcess;
using kova::test::ToolProcess;
using kova::test::ToolRun;
using kova::test::write_file;
using Bytes = std::vector<std::uint8_t>;
using enum kova::flash::ExitCode;

const std::string kTool = KOVA_FLASH_BINARY;
const std::string kSim = KOVA_SIM_BINARY;
const std::string kSample = KOVA_SAMPLE_IMAGE;  // 22884 bytes, 24 blocks of 1024

// Counts occurrences that do not overlap, going on behind each hit: "aa" is found twice in "aaaa".
// The part must not be empty, or the search would never move on.
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
        ++n;
    return n;
}

// Runs the update against the virtual node inside the tool's own process, so these tests need
// neither a simulator process nor a port.
ToolRun flash_simulated(std::vector<std::string> options) {
    std::vector<std::string> args = {kTool, "flash", kSample, "--simulate"};
    args.insert(args.end(), options.begin(), options.end());
    return run_tool(args);
}

SimProcess start_sim(const std::string& name, std::vector<std::string> options = {}) {
    return SimProcess(kSim, fresh_dir(name), std::move(options));
}

// Adds node 1 and 921600 baud unless the caller's options name their own, so a test states only
// what matters to it.
std::vector<std::string> flash_args(const std::string& image, const std::string& port,
                                    std::vector<std::string> options = {}) {
    std::vector<std::string> args = {kTool, "flash", image, "--port", port};
    args.insert(args.end(), options.begin(), options.end());
    for (const char* option : {"--node", "--baud"}) {
        // The options are std::string, so this compares the text and not the pointers. It matches
        // whole entries: a form such as --node=2 would not count as given.
        if (std::find(options.begin(), options.end(), option) != options.end()) continue;
        args.insert(args.end(), {option, option == std::string("--node") ? "1" : "921600"});
    }
    return args;
}

using Clock = std::chrono::steady_clock;
// Uses the steady clock, so a change of the system time during a run cannot upset the limits on
// how long an interrupt may take.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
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
        EXPECT_EQ(r.exit_code, kExitOk) << r.err;
        // Standard error is kept for failures: a good run leaves it empty, the library's own lines
        // included.
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("verified: the flash of virtual node "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("flashed 22884 bytes in "), std::string::npos) << r.out;
    }
}

TEST(FlashTool, SummaryGivesBytesBlocksTimeThroughputAndTheLinesLimit) {
    const ToolRun r = flash_simulated({});
    ASSERT_EQ(r.exit_code, kExitOk) << r.err;
    const std::string last = lines_of(r.out).back();
    // A find that returns 0 means the line starts with this text. The times and rates differ from
    // run to run, so only the words around them are checked.
    EXPECT_EQ(last.find("flashed 22884 bytes in 24 blocks, 0 retries, in "), 0u) << last;
    EXPECT_NE(last.find(" s in all: "), std::string::npos) << last;
    EXPECT_NE(last.find("KiB/s, "), std::string::npos) << last;
    EXPECT_NE(last.find("% of the limit of the CAN bus at 500000 bit/s"), std::string::npos)
        << last;
}

TEST(FlashTool, JsonProgressIsWholeObjectsOnEveryLine) {
    const ToolRun r = flash_simulated({"--progress", "json"});
    ASSERT_EQ(r.exit_code, kExitOk) << r.err;
    std::string phases;
    std::size_t writes = 0;
    std::size_t seq = 0;
    for (const std::string& line : lines_of(r.out)) {
        // Numbered from 1 without a gap; the layout's version on the first line only.
        ++seq;
        const std::string head = "{\"seq\":" + std::to_string(seq) + "," +
                                 (seq == 1 ? "\"schema\":1," : "") + "\"phase\":\"";
        ASSERT_TRUE(line.starts_with(head) && line.ends_with("}")) << line;
        // On the first line the key must be where the head has it; on the later ones it must not
        // occur at all, which is npos on both sides.
        EXPECT_EQ(line.find("\"schema\":"),
                  seq == 1 ? head.find("\"schema\":") : std::string::npos);
        EXPECT_NE(line.find("\"node\":"), std::string::npos) << line;
        // These fields are required on each line whatever its phase, so a reader of the stream
        // need not treat some phases specially.
        for (const char* field : {"\"block\":", "\"address\":", "\"done\":", "\"total\":22884",
                                  "\"rate\":", "\"result\":\"ok\""}) {
            EXPECT_NE(line.find(field), std::string::npos) << field << " in " << line;
        }
        // The head ends with the opening quote of the phase's value, so the name runs from here to
        // the next quote.
        const std::size_t at = head.size();
        const std::string phase = line.substr(at, line.find('"', at) - at);
        // Writes are only counted, as there is one for each block. The other phases are strung
        // together in the order they came, which checks their order and that none is repeated.
        if (phase == "write") {
            ++writes;
        } else {
            phases += phase + " ";
        }
    }
    EXPECT_EQ(writes, 24u);
    // The library's own line arrives as a JSON line too.
    EXPECT_EQ(phases, "image library open init check erasing erase execute verify done ");
    EXPECT_NE(r.out.find("\"message\":\"Open Success!\""), std::string::npos);
}

TEST(FlashTool, FailedBlocksAreRetriedUpToTheLimitThenEndTheUpdate) {
    struct Case {
        std::vector<std::string> options;
        int exit_code;
        std::string err;
        std::vector<std::pair<std::string, std::size_t>> out_counts;  // part, times in out
        std::vector<std::string> out_has;
        std::string last_line_starts;  // of out; empty: any
        std::string last_line_has;
    };
    // In the second case block 3 fails twice and the third try, the last that two retries allow,
    // succeeds. In the third case the default of two retries gives three tries and 3 failures use
    // them up, so "retry" is reported only twice: the last failure ends the update.
    const std::vector<Case> cases = {
        {{"--simulate-fail", "3", "--retries", "0"},
         kExitWrite,
         "kova-flash: block 3 of 24 at 0x08000800 failed: KOVA_ERR_NODE (-23): the node answered "
         "with its failure code; the node's flash is partly written: flash again, or give "
         "--retries\n",
         {{"started", 0}},  // the node is never started after a failed block
         {},
         "",
         ""},
        {{"--simulate-fail", "3:2", "--retries", "2"},
         kExitOk,
         "",
         {{"block 3 of 24 at 0x08000800 failed: KOVA_ERR_NODE (-23)", 2}},
         {"; retry 2 of 2", "verified", "24 blocks, 2 retries"},
         "",
         ""},
        {{"--simulate-fail", "24:3", "--progress", "json"},
         kExitWrite,
         "kova-flash: block 24 of 24 at 0x0803FF00 failed 3 times: KOVA_ERR_NODE (-23): the node "
         "answered with its failure code; the node's flash is partly written: flash again\n",
         {{"\"result\":\"retry\"", 2}},
         {"\"phase\":\"write\",\"node\":1,\"block\":24,\"address\":134479616,\"done\":22684,"
          "\"total\":22884,\"rate\":"},
         "{\"seq\":",
         "\"result\":\"failed\",\"blocks\":24,\"code\":-23,\"exit\":6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        const ToolRun r = flash_simulated(c.options);
        // The messages carry numbers that follow from the image. Block 3 starts two blocks of 1024
        // bytes in, at 0x08000800. Block 24 is at 0x0803FF00, which is 134479616, and 22684 bytes
        // done before it leave 200 for it.
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_EQ(r.err, c.err);
        for (const auto& [part, times] : c.out_counts) {
            EXPECT_EQ(count_of(r.out, part), times) << part << " in " << r.out;
        }
        for (const std::string& part : c.out_has) {
            EXPECT_NE(r.out.find(part), std::string::npos) << part << " in " << r.out;
        }
        const std::vector<std::string> lines = lines_of(r.out);
        // A run that failed before printing anything has no lines, and back() on an empty vector
        // is undefined.
        const std::string last = lines.empty() ? "" : lines.back();
        EXPECT_TRUE(last.starts_with(c.last_line_starts)) << last;
        EXPECT_NE(last.find(c.last_line_has), std::string::npos) << last;
    }
}

// The second record is wrong on purpose. Its bytes 04, 00, 04, 00, 01, 02, 03 and 04 add up to
// 0x12, so its checksum would have to be EE and not F1. The first is right: its sum 0x0E gives F2.
TEST(FlashTool, BadImageSendsNothing) {
    const std::string path =
        write_file("bad.hex", ":0400000001020304F2\n:0400040001020304F1\n:00000001FF\n");
    // The test holds the other end of this pseudo-terminal and so sees each byte the tool would
    // send to an adapter.
    kova::test::Pty adapter;
    const ToolRun r = run_tool(
        {kTool, "flash", path, "--port", "COM" + std::to_string(adapter.port()), "--node", "1"});
    EXPECT_EQ(r.exit_code, kExitImage);
    EXPECT_EQ(r.err, "kova-flash: " + path + ": line 2: bad checksum; nothing was sent\n");
    EXPECT_EQ(r.out, "");
    // Gives bytes a moment to arrive before it takes their absence as proof.
    EXPECT_TRUE(adapter.read(1, 200).empty()) << "bytes reached the adapter";
}

TEST(FlashTool, SilentAdapterIsNamedWithWhatToCheck) {
    kova::test::Pty adapter;  // a port with nothing behind it
    const std::string port = "COM" + std::to_string(adapter.port());
    const ToolRun r = run_tool({kTool, "flash", kSample, "--port", port, "--node", "1"});
    EXPECT_EQ(r.exit_code, kExitAdapter);
    EXPECT_EQ(r.err, "kova-flash: the adapter on " + port + " (" + adapter.path() +
                         ") did not take the CAN bit rate 500000; check its power, --port and "
                         "--baud\n");
    // The counterpart of the bad image: here bytes must have arrived, which shows that the tool
    // asked and got no answer, and did not give up beforehand.
    EXPECT_FALSE(adapter.read(1, 200).empty()) << "the bit rate was never sent";
}

TEST(FlashTool, PortThatDoesNotOpen) {
    // The device is given by its path and the message names it by its COM number as well,
    // /dev/pts/999 as COM1999. No --baud is given, so the default of 115200 shows.
    const ToolRun r = run_tool({kTool, "flash", kSample, "--port", "/dev/pts/999", "--node", "1"});
    EXPECT_EQ(r.exit_code, kExitAdapter);
    EXPECT_EQ(r.err,
              "kova-flash: cannot open COM1999 (/dev/pts/999) at 115200 baud: No such file or "
              "directory; check the port with "
              "'kova-flash list' and that no other program holds it\n");
}

TEST(FlashTool, ListNamesEachPortWithItsDevice) {
    const ToolRun r = run_tool({kTool, "list"});
    EXPECT_EQ(r.exit_code, kExitOk) << r.err;
    // The ports depend on the machine the test runs on, so only the form of each line is checked,
    // and a machine without ports has a line of its own.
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
    // Neither --port nor --simulate is given, so the tool has nothing to send to and must say
    // which of the two it wants.
    const ToolRun r = run_tool({kTool, "flash", kSample, "--node", "1"});
    EXPECT_EQ(r.exit_code, kExitUsage);
    EXPECT_EQ(r.err,
              "kova-flash: --port is required (or --simulate); see 'kova-flash flash --help'\n");
    EXPECT_EQ(r.out, "");
}

// Found out after the check, before the erase: the node's flash keeps the image it had.
TEST(FlashTool, ImageThatDoesNotFitTheNodeIsRefusedBeforeTheErase) {
    SimProcess sim = start_sim("fit");
    // Puts a known image on the node, so that there is something for the refused runs to spoil.
    const ToolRun first = run_tool(flash_args(kSample, sim.port()));
    ASSERT_EQ(first.exit_code, kExitOk) << first.err;

    // 300000 bytes from 0x08000000 end at 0x080493DF, past the 262144 bytes the node has.
    std::string big(300000, '\x5A');
    // Five bytes of data in two segments, four at 0x08000000 and one at 0x09000000. What counts is
    // the span from the first byte to the last, 0x1000000 + 1 = 16777217 bytes.
    const std::string far_hex =
        write_file("far.hex",
                   ":020000040800F2\n:04000000DEADBEEFC4\n:020000040900F1\n:0100000011EE\n"
                   ":00000001FF\n");
    struct Case {
        std::vector<std::string> options;
        std::string image, line;
    };
    // Each case breaks another limit: the size of the data, the span between two segments, the
    // start and the end. In the last, four bytes from 0x0803FFFE run to 0x08040001, so the first
    // two fit and the other two do not.
    const Case cases[] = {
        {{"--address", "0x08000000"},
         write_file("big.bin", big),
         "the image does not fit node 1: the image spans 300000 bytes (0x08000000 to 0x080493DF), "
         "more than its 262144 bytes of flash; nothing was erased"},
        {{},
         far_hex,
         "the image does not fit node 1: the image spans 16777217 bytes (0x08000000 to "
         "0x09000000), more than its 262144 bytes of flash; nothing was erased"},
        {{"--address", "0x07FFF000", "--flash-base", "0x08000000"},
         write_file("low.bin", std::string(64, '\x11')),
         "the image does not fit node 1: the image starts at 0x07FFF000, below the flash base "
         "0x08000000; nothing was erased"},
        {{"--flash-base", "0x08000000", "--block", "64"},
         write_file("end.hex", ":020000040803EF\n:04FFFE00A1A2A3A475\n:00000001FF\n"),
         "the image does not fit node 1: the image ends at 0x08040001, beyond the 262144 bytes "
         "of flash from 0x08000000 (last byte 0x0803FFFF); nothing was erased"},
    };
    for (const Case& c : cases) {
        const ToolRun r = run_tool(flash_args(c.image, sim.port(), c.options));
        SCOPED_TRACE(c.image);
        EXPECT_EQ(r.exit_code, kExitNoFit);
        EXPECT_TRUE(r.err.starts_with("kova-flash: " + c.line)) << r.err;
        // Read together with the counters below: the tool must not report an erase, and the node
        // must not have seen one.
        EXPECT_EQ(r.out.find("erased in"), std::string::npos) << r.out;
    }
    const std::string counters = sim.stop();
    // The one erase belongs to the first, good update; all the refused runs add none.
    EXPECT_NE(counters.find("erases 1,"), std::string::npos) << counters;
    EXPECT_EQ(sim.dump(), hex_in_flash(kSample));

    // Without the check the far image is sent: its second segment fails at the node.
    SimProcess unchecked_sim = start_sim("unchecked");
    // Exit code kExitWrite shows that the tool got as far as sending blocks, so it was only the
    // size check that stopped this image above.
    const ToolRun unchecked =
        run_tool(flash_args(far_hex, unchecked_sim.port(), {"--no-size-check", "--retries", "0"}));
    EXPECT_EQ(unchecked.exit_code, kExitWrite) << unchecked.err;
}

// The default node is back in its bootloader after Execute, so a second update works;
// one told to stay in its application is silent, and the hint says why that may be.
TEST(FlashTool, FlashingTwiceAgainstOneSimulator) {
    // The two halves differ in what the node does after Execute, which decides whether it hears
    // the check of the second update.
    for (const bool stays : {false, true}) {
        SimProcess sim = start_sim(
            stays ? "stays" : "twice",
            stays ? std::vector<std::string>{"--stay-in-application"} : std::vector<std::string>{});
        SCOPED_TRACE(stays ? "stays in its application" : "back in its bootloader");
        EXPECT_EQ(run_tool(flash_args(kSample, sim.port())).exit_code, kExitOk);
        // The short time-out keeps the run against the silent node brief; a node in its bootloader
        // answers well within it.
        const ToolRun again = run_tool(flash_args(kSample, sim.port(), {"--timeout", "200"}));
        if (!stays) {
            EXPECT_EQ(again.exit_code, kExitOk) << again.err;
            sim.stop();
            EXPECT_EQ(sim.dump(), hex_in_flash(kSample));
            // The rest of the loop is for the node that stays silent, whose second update has to
            // fail.
            continue;
        }
        EXPECT_EQ(again.exit_code, kExitNode);
        EXPECT_EQ(again.err,
                  "kova-flash: node 1 failed the check: KOVA_ERR_TIMEOUT (-22): no answer from "
                  "the node in time; check --node, --bitrate, --codes and the bus wiring, and "
                  "that the node is in its bootloader, not running its application\n");
    }
}

// Ctrl-C or SIGTERM ends the tool soon wherever it is, and says what it left behind.
TEST(FlashTool, InterruptEndsSoonAtAnyPoint) {
    struct Case {
        const char* name;
        std::vector<std::string> sim_options, tool_options;
        std::string wait_for;  // on standard output, before the signal
        int signal, exit_code;
        std::string line;
    };
    // The first two cases ask for node 2 while the simulator is node 1, so the tool sits in a
    // reply wait of 20 s. That it ends within 3 s shows the signal cuts the wait short. They
    // differ only in the signal, and each signal has its exit code.
    const Case cases[] = {
        {"reply wait",
         {},
         {"--node", "2", "--timeout", "20000"},
         "adapter at",
         SIGINT,
         kExitInterrupted,
         "kova-flash: interrupted before the erase of node 2: nothing was erased\n"},
        {"reply wait, SIGTERM",
         {},
         {"--node", "2", "--timeout", "20000"},
         "adapter at",
         SIGTERM,
         kExitTerminated,
         "kova-flash: interrupted before the erase of node 2: nothing was erased\n"},
        {"writes",
         {"--physical", "--line-baud", "115200"},
         {"--baud", "115200"},
         "write:",
         SIGINT,
         kExitInterrupted,
         "the node's flash is partly written: flash again\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimProcess sim = start_sim("interrupt", c.sim_options);
        ToolProcess tool(flash_args(kSample, sim.port(), c.tool_options));
        // The signal is sent only after the tool has shown that it reached the stage in question;
        // sent earlier, it would test the start of the program instead.
        ASSERT_TRUE(tool.wait_for_output(c.wait_for, 20000)) << tool.out();
        usleep(300000);  // well inside the call that follows
        const auto signalled = Clock::now();
        tool.signal(c.signal);
        EXPECT_EQ(tool.finish(20000), c.exit_code) << tool.err();
        EXPECT_LT(seconds_since(signalled), 3.0);  // about 0.5 s; wide for a busy machine
        // Only the end is compared, since other text may stand in front of it on standard error.
        EXPECT_TRUE(tool.err().ends_with(c.line)) << tool.err();
        // The case that interrupts the writes is past its erase, so the count of zero holds only
        // for the others.
        if (c.line.starts_with("kova-flash: interrupted before the erase")) {
            EXPECT_NE(sim.stop().find("erases 0,"), std::string::npos);
        }
    }
}

// The first Ctrl-C during an erase waits for it, saying so; the second leaves at once.
TEST(FlashTool, InterruptDuringTheEraseWaitsUnlessGivenTwice) {
    // The same run with one signal and with two: one lets the erase finish, the second cuts the
    // waiting off.
    for (const int signals : {1, 2}) {
        SCOPED_TRACE(signals);
        SimProcess sim = start_sim("erase", {"--erase-ms", "1500"});
        ToolProcess tool(flash_args(kSample, sim.port()));
        ASSERT_TRUE(tool.wait_for_output("answered the check", 20000)) << tool.out();
        // The erase follows the answer to the check and lasts 1.5 s, so 0.2 s later it is under
        // way with about 1.3 s to go.
        usleep(200000);
        tool.signal(SIGINT);
        // Waiting for this message also keeps the two signals apart: a second SIGINT sent while
        // the first is still pending would merge with it, and the tool would see only one.
        ASSERT_TRUE(
            tool.wait_for_error("node 1 is erasing; waiting for the erase to end (Ctrl-C "
                                "again to leave now)",
                                5000))
            << tool.err();
        if (signals == 2) tool.signal(SIGINT);
        // Taken after the last signal sent, so in the second run the time is measured from the
        // second Ctrl-C.
        const auto signalled = Clock::now();
        EXPECT_EQ(tool.finish(20000), kExitInterrupted);
        if (signals == 2) {
            // Less than the erase still had to run, so the tool cannot simply have waited for its
            // end.
            EXPECT_LT(seconds_since(signalled), 1.0);
            EXPECT_TRUE(
                tool.err().ends_with("interrupted during the erase of node 1: the node's "
                                     "flash may be partly erased: flash again\n"))
                << tool.err();
        } else {
            // With one signal the erase must be seen to end, and the message is about a node that
            // is erased and empty, not one that may be partly erased.
            EXPECT_NE(tool.out().find("erased in"), std::string::npos) << tool.out();
            EXPECT_TRUE(
                tool.err().ends_with("interrupted after 0 of 24 blocks to node 1: the "
                                     "node's flash is erased and none of the image is "
                                     "written: flash again\n"))
                << tool.err();
        }
    }
}

// An adapter that goes away in the middle is named at once, not retried as a block.
TEST(FlashTool, AdapterThatVanishesEndsWithItsPortNamed) {
    SimProcess sim = start_sim("vanish", {"--physical", "--line-baud", "115200"});
    ToolProcess tool(flash_args(kSample, sim.port(), {"--baud", "115200", "--timeout", "300"}));
    ASSERT_TRUE(tool.wait_for_output("write:", 20000)) << tool.out();
    // Kills the simulator in the middle of the writes, which takes its end of the port away with
    // no answer to the block on its way.
    sim.kill_now();
    const auto killed = Clock::now();
    EXPECT_EQ(tool.finish(30000), kExitAdapter) << tool.err();
    EXPECT_LT(seconds_since(killed), 5.0);  // its port fails at once, every probe with it
    // The block number is left open, as it depends on how far the writes had come when the
    // simulator was killed.
    EXPECT_NE(tool.err().find("kova-flash: the adapter on " + sim.port() + " (" + sim.device() +
                              ") stopped answering at block "),
              std::string::npos)
        << tool.err();
    EXPECT_NE(tool.err().find("; the node's flash is partly written: flash again; check its "
                              "cable and power\n"),
              std::string::npos)
        << tool.err();
    // The default allows two retries, so a lost adapter taken for a failed block would show here
    // as a retry.
    EXPECT_EQ(tool.out().find("retry"), std::string::npos) << tool.out();
}

// On a noisy line an exchange is lost now and then; that is no vanished adapter nor a
// silent node. Each seed of the line's faults once lost, before anything else failed:
// the reply to the bit rate at the start, a probe of the adapter after a failed block,
// the check, the erase. The update may still fail a block on every try (exit 6), but it
// gets that far.
TEST(FlashTool, NoisyLineIsNoVanishedAdapter) {
    struct Case {
        const char* seed;
        const char* lost;
    };
    // A seed makes the faults repeatable. Which exchange a fault hits also depends on the bytes
    // that pass before it, so after a change to what the tool sends a seed may lose something
    // other than what is named here.
    const Case cases[] = {
        {"13", "the bit rate"}, {"3", "a probe"},    {"5", "a probe"},
        {"7", "the check"},     {"15", "the erase"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("seed ") + c.seed + ", which loses " + c.lost);
        SimProcess sim =
            start_sim("noisy", {"--corrupt", "0.003", "--faults-from-host", "--seed", c.seed});
        // Blocks of 128 bytes need at least 179 exchanges instead of 24, which gives the faults
        // many more places to strike.
        const ToolRun r =
            run_tool(flash_args(kSample, sim.port(), {"--block", "128", "--timeout", "300"}));
        // Both endings are accepted, because a block may be corrupted on each of its tries. What
        // may not happen is an exit that blames the adapter or the node.
        EXPECT_TRUE(r.exit_code == kExitOk || r.exit_code == kExitWrite) << r.exit_code << r.err;
        EXPECT_EQ(r.err.find("stopped answering"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("did not take"), std::string::npos) << r.err;
    }
}

// An erase whose reply comes after its wait is tried again, as a block is. The late reply
// answers the first erase, never the retry: a node slower than the wait fails every try.
TEST(FlashTool, EraseIsRetriedAsABlockIs) {
    // The reply comes 2.5 s after the first erase command, but the wait ends at 1.6 s and a retry
    // follows. The late reply then falls about 0.9 s into the second wait, where it must not pass
    // for the answer to the retry.
    SimProcess sim = start_sim("erase-retry", {"--erase-ms", "2500"});
    const ToolRun r = run_tool(flash_args(kSample, sim.port(), {"--erase-timeout", "1600"}));
    EXPECT_EQ(r.exit_code, kExitNode) << r.err;
    EXPECT_NE(r.out.find("node 1 did not erase: KOVA_ERR_TIMEOUT (-22): no answer from the node "
                         "in time; retry 1 of 2\n"),
              std::string::npos)
        << r.out;
    // This text belongs to the summary of a finished update, so a late reply taken for success
    // would bring it out.
    EXPECT_EQ(r.out.find("blocks, "), std::string::npos) << r.out;
}

// send and monitor find out first whether an adapter answers; the library's own lines
// show only with --verbose, on standard error.
TEST(FlashTool, BenchCommandsCheckTheAdapterAndKeepTheLibrarysLinesApart) {
    kova::test::Pty silent;
    const std::string nothing = "COM" + std::to_string(silent.port());
    // Both commands run against a port that nobody answers and must give the same line, so neither
    // a sent frame nor a monitor that hears nothing can be taken for success.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{kTool, "send", "123#11", "--port", nothing, "--timeout", "200"},
          std::vector<std::string>{kTool, "monitor", "--port", nothing, "--timeout", "200"}}) {
        const ToolRun r = run_tool(args, 20000);
        EXPECT_EQ(r.exit_code, kExitAdapter) << args[1];
        EXPECT_EQ(r.err, "kova-flash: no adapter answers on " + nothing + " (" + silent.path() +
                             "); check its cable and power, --port and --baud\n");
        // The monitor must not have started to show anything, nor send have claimed a frame as
        // sent, before the adapter has answered.
        EXPECT_EQ(r.out, "");
    }
    SimProcess sim = start_sim("bench");
    const ToolRun sent = run_tool({kTool, "send", "123#11", "--port", sim.port()});
    EXPECT_EQ(sent.exit_code, kExitOk) << sent.err;
    EXPECT_EQ(sent.out, "sent 123#11\n");
    // Without --verbose the library's line is dropped entirely; it does not move to standard
    // error.
    EXPECT_EQ(sent.err, "");
    const ToolRun get = run_tool({kTool, "config", "get", "bitrate", "--port", sim.port(), "-v"});
    EXPECT_EQ(get.exit_code, kExitOk) << get.err;
    // The value and its raw bytes, lowest first: 500000 is 0x0007A120, which reads 20 A1 07 00.
    EXPECT_EQ(get.out, "0x1FFFED0 = 500000 (20 A1 07 00)\n");
    EXPECT_EQ(get.err, "Open Success!\n");
    // The adapter does answer here, so the fault lies with the identifier that was typed and the
    // exit code is that of a usage error.
    const ToolRun unknown = run_tool({kTool, "config", "get", "0x1234", "--port", sim.port()});
    EXPECT_EQ(unknown.exit_code, kExitUsage);
    EXPECT_EQ(unknown.err, "kova-flash: the adapter on " + sim.port() + " (" + sim.device() +
                               ") answers, but gave no value for 0x1234: the library knows no "
                               "value of that identifier, or the adapter has none; check the "
                               "identifier\n");
}

// The monitor shows only what its filters pass, and ends when its adapter goes away.
TEST(FlashTool, MonitorFiltersFramesAndNoticesAVanishedAdapter) {
    // The process number in the name keeps test runs at the same time from sharing a pipe.
    const std::string fifo = testing::TempDir() + "kova-monitor-" + std::to_string(getpid());
    // mkfifo fails on a name that exists, so a pipe left behind by an earlier run is removed
    // first.
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    SimProcess sim = start_sim("monitor", {"--control", fifo});
    // The first filter passes identifiers that agree with 120 in the bits of 7F0, as 124 does and
    // 135 does not. The second passes all but 135. One filter that passes is enough for a frame to
    // be shown.
    ToolProcess tool({kTool, "monitor", "--port", sim.port(), "--filter", "120:7F0", "--filter",
                      "135~1FFFFFFF", "-v"});
    // The library prints this line when the port opens, and -v lets it through, which tells the
    // test that the monitor has got this far.
    ASSERT_TRUE(tool.wait_for_error("Open Success!", 10000)) << tool.err();
    usleep(200000);  // the callback is installed just after the first check
    {
        // Opening a named pipe for writing blocks until somebody has it open for reading, here the
        // simulator. The inner scope closes it again before the simulator is killed.
        std::ofstream control(fifo);
        control << "record 135 0\nrecord 124 0\nrecord 200 0\nrecord 135 0\nrecord 123 0\n"
                << std::flush;
    }
    // Frame 123 is the last one sent, so once it shows, the frames before it have been shown or
    // filtered out and the count below is final.
    ASSERT_TRUE(tool.wait_for_output(" 00000123#", 10000)) << tool.out();
    sim.kill_now();
    const auto killed = Clock::now();
    EXPECT_EQ(tool.finish(30000), kExitAdapter) << tool.err();
    EXPECT_LT(seconds_since(killed), 10.0);  // a quiet while, then one reply wait
    const auto lines = lines_of(tool.out());
    // Five frames went out, and the two with 135 fail both filters.
    ASSERT_EQ(lines.size(), 3u) << tool.out();
    // 124 by the first filter, 200 by the second, which only 135 fails.
    EXPECT_NE(lines[0].find(" " + sim.port() + " 00000124#"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" 00000200#"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(" 00000123#"), std::string::npos) << lines[2];
    EXPECT_TRUE(tool.err().ends_with("kova-flash: the adapter on " + sim.port() + " (" +
                                     sim.device() +
                                     ") stopped answering; check its cable and power\n"))
        << tool.err();
    unlink(fifo.c_str());
}

// Frames that come while the monitor asks a slow adapter whether it is still there
// reach standard output all the same, in their order: the question's catch of what the
// library prints is not theirs. The question comes after 2 s without a frame and here
// takes 2 s, so frames sent 2.6 s after the last one fall well inside it.
TEST(FlashTool, MonitorKeepsFramesThatComeWhileItAsksTheAdapter) {
    const std::string fifo = testing::TempDir() + "kova-monitor-ask-" + std::to_string(getpid());
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    SimProcess sim = start_sim("monitor-ask", {"--control", fifo, "--config-delay-ms", "2000"});
    // The time-out is twice the adapter's delay of 2 s, so a slow answer is not mistaken for an
    // adapter that is gone.
    ToolProcess tool({kTool, "monitor", "--port", sim.port(), "--timeout", "4000"});
    std::ofstream control(fifo);
    // The callback is installed only after the first question: send until a frame shows.
    bool shown = false;
    // Up to 40 frames, each given 300 ms to show, so the loop allows about 12 s before the test
    // gives up.
    for (int i = 0; i < 40 && !shown; ++i) {
        control << "frame 100#00\n" << std::flush;
        shown = tool.wait_for_output(" 100#00\n", 300);
    }
    ASSERT_TRUE(shown) << tool.out() << tool.err();
    // Counted from the last frame shown, the question runs from about 2.0 s to 4.0 s. The six
    // frames, 0.1 s apart from 2.6 s on, are sent by about 3.2 s, before the adapter has answered.
    usleep(2600000);
    const std::vector<std::string> ids = {"101", "102", "103", "104", "105", "106"};
    for (const std::string& id : ids) {
        control << "frame " << id << "#11\n" << std::flush;
        usleep(100000);
    }
    // Not fatal, so that when a frame is missing the search below still runs and names it.
    EXPECT_TRUE(tool.wait_for_output(" 106#11\n", 8000)) << tool.out();
    tool.signal(SIGINT);
    tool.finish(20000);
    std::size_t at = 0;
    for (const std::string& id : ids) {
        // Each search starts where the previous frame was found, so a frame that was printed too
        // early counts as missing.
        at = tool.out().find(" " + id + "#11\n", at);
        ASSERT_NE(at, std::string::npos) << id << " missing or out of order in " << tool.out();
    }
    unlink(fifo.c_str());
}

// Against a line that is not timed the rate can pass the line's limit: no share above 100 %.
TEST(FlashTool, UntimedLineIsNotGivenAShareAboveTheLimit) {
    SimProcess sim = start_sim("untimed");
    // A pseudo-terminal passes bytes on at full speed whatever rate is set, so 9600 baud only
    // lowers the limit the tool compares its rate with.
    const ToolRun r = run_tool(flash_args(kSample, sim.port(), {"--baud", "9600"}));
    ASSERT_EQ(r.exit_code, kExitOk) << r.err;
    const std::string last = lines_of(r.out).back();
    EXPECT_NE(last.find(", faster than the limit of the serial line at 9600 baud ("),
              std::string::npos)
        << last;
    EXPECT_TRUE(last.ends_with("): the line did not limit the rate")) << last;
}

// Ports by a link to their device, and the families of single-board computers.
TEST(FlashTool, PortLinksAndOnBoardUarts) {
    SimProcess sim = start_sim("link");
    const std::string link = testing::TempDir() + "kova-adapter-link";
    // symlink() fails on a name that exists, so a link left behind by an earlier run has to go
    // first.
    unlink(link.c_str());
    ASSERT_EQ(symlink(sim.device().c_str(), link.c_str()), 0);
    const ToolRun r = run_tool(flash_args(kSample, link));
    EXPECT_EQ(r.exit_code, kExitOk) << r.err;
    // The tool must follow the link and name the real port and device, not the link it was given.
    EXPECT_NE(r.out.find("opened " + sim.port() + " (" + sim.device() + ")"), std::string::npos);
    unlink(link.c_str());

    // Only the mapping from name to number is checked here, ttyAMA31 to COM128: the device is
    // expected to be absent, and the message for a port that does not open shows both names.
    const ToolRun uart = run_tool({kTool, "send", "123#11", "--port", "/dev/ttyAMA31"});
    EXPECT_EQ(uart.exit_code, kExitAdapter);
    EXPECT_TRUE(uart.err.starts_with("kova-flash: cannot open COM128 (/dev/ttyAMA31)")) << uart.err;
}

// Small things a careful user meets: names in UTF-8, one block, a directory, stdin.
TEST(FlashTool, NamesDirectoriesAndStandardInput) {
    // The literal is split because a hex escape takes in every hex digit that follows: written in
    // one piece, the f of the name would become part of \xBC.
    const std::string one = write_file(
        "pr\xC3\xBC"
        "f.hex",
        ":0400000001020304F2\n:00000001FF\n");
    const ToolRun r = run_tool({kTool, "flash", one, "--simulate", "--progress", "json"});
    EXPECT_EQ(r.exit_code, kExitOk) << r.err;
    // One segment and one block also check the singular forms of the words, here and in the
    // summary below.
    EXPECT_NE(r.out.find("\"message\":\"" + one +
                         ": 4 bytes in 1 segment (0x00000000 4 bytes), "
                         "1 block of up to 1024 bytes\""),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("in 1 block, 0 retries"), std::string::npos);
    // A single small block is over almost at once, which is where a rate rounded to zero could
    // slip into the execute line.
    for (const std::string& line : lines_of(r.out)) {
        if (line.find("\"phase\":\"execute\"") != std::string::npos) {
            EXPECT_EQ(line.find("\"rate\":0.000"), std::string::npos) << line;
        }
    }

    const ToolRun dir = run_tool({kTool, "flash", testing::TempDir(), "--simulate"});
    EXPECT_EQ(dir.exit_code, kExitImage);
    EXPECT_EQ(dir.err, "kova-flash: " + testing::TempDir() +
                           ": is a directory; give an image file; nothing was sent\n");

    // The redirection needs a shell. With - as the file name the image comes from standard input,
    // and the messages show that dash where the name would be.
    const ToolRun in = run_tool({"/bin/sh", "-c", kTool + " flash - --simulate < " + kSample});
    EXPECT_EQ(in.exit_code, kExitOk) << in.err;
    EXPECT_NE(in.out.find("-: 22884 bytes in 3 segments"), std::string::npos) << in.out;
}

TEST(FlashTool, SeveralNodesOnOneBusInTurn) {
    const ToolRun r = flash_simulated({"--node", "1,2,5"});
    ASSERT_EQ(r.exit_code, kExitOk) << r.err;
    // Each node goes through an update of its own, with its own erase, summary and verification,
    // though the three share one adapter and one bus.
    for (const char* node : {"1", "2", "5"}) {
        EXPECT_NE(r.out.find(std::string("node ") + node + ": flashed 22884 bytes in 24 blocks"),
                  std::string::npos)
            << node;
        EXPECT_NE(r.out.find(std::string("verified: the flash of virtual node ") + node),
                  std::string::npos);
    }
    EXPECT_EQ(count_of(r.out, " erased in "), 3u);
}

TEST(SimTool, CommandLineErrorsExitTwo) {
    // Each entry is wrong in its own way: an unknown option, a number that is none, a block 0
    // where blocks count from 1, a range whose start lies above its end, one without an end, and a
    // step of zero.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{kSim, "--bogus"}, std::vector<std::string>{kSim, "--node", "x"},
          std::vector<std::string>{kSim, "--fail-block", "0"},
          std::vector<std::string>{kSim, "--reply-delay-ms", "120:101"},
          std::vector<std::string>{kSim, "--reply-delay-ms", "101:"},
          std::vector<std::string>{kSim, "--reply-delay-every", "0"}}) {
        EXPECT_EQ(run_tool(args, 10000).exit_code, kExitUsage) << args[1] << " " << args.back();
    }
}

// Three boards at once: one fails a block, one loses its adapter; the third is done
// all the same, and the exit is the worst of them.
TEST(GangFlash, EachBoardOnItsOwnAndTheWorstCodeAtTheEnd) {
    SimProcess good = start_sim("gang-good", {"--physical", "--line-baud", "115200"});
    SimProcess failing =
        start_sim("gang-fail", {"--physical", "--line-baud", "115200", "--fail-block", "3"});
    SimProcess vanishing = start_sim("gang-vanish", {"--physical", "--line-baud", "115200"});
    // One --port takes a list and the other a single name; the three together form one gang.
    // Without retries the refused block ends its board at the first failure.
    ToolProcess tool({kTool, "flash", kSample, "--node", "1", "--baud", "115200", "--retries", "0",
                      "--timeout", "300", "--port", good.port() + "," + failing.port(), "--port",
                      vanishing.port(), "--progress", "plain"});
    // Waits until this very board is writing, so that its adapter is lost in the middle of the
    // blocks and not while it opens.
    ASSERT_TRUE(tool.wait_for_output(vanishing.port() + ": write:", 20000)) << tool.out();
    vanishing.kill_now();
    // The boards end with 0, 6 and 4, and the gang reports 6, the code of the failed block.
    EXPECT_EQ(tool.finish(60000), kExitWrite) << tool.err();
    const std::string& out = tool.out();
    EXPECT_NE(out.find("\nport     node  result   bytes   time     retries  rate\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\n" + good.port() + "  1     ok        22884"), std::string::npos) << out;
    // 2048 bytes are the two blocks of 1024 that went in before block 3 was refused.
    EXPECT_NE(out.find("\n" + failing.port() + "  1     exit 6     2048"), std::string::npos)
        << out;
    EXPECT_NE(out.find("\n" + vanishing.port() + "  1     exit 4  "), std::string::npos) << out;
    EXPECT_NE(out.find("\n" + failing.port() +
                       ": block 3 of 24 at 0x08000800 failed: "
                       "KOVA_ERR_NODE (-23)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\n" + vanishing.port() + ": the adapter on " + vanishing.port()),
              std::string::npos)
        << out;
    // The failures of the other two must leave no trace on the good board, so its flash is
    // compared in full.
    good.stop();
    EXPECT_EQ(good.dump(), hex_in_flash(kSample));
}

// Ctrl-C stops every board and the table says which are partly written.
TEST(GangFlash, InterruptStopsEveryBoard) {
    SimProcess a = start_sim("gang-int-a", {"--physical", "--line-baud", "115200"});
    SimProcess b = start_sim("gang-int-b", {"--physical", "--line-baud", "115200"});
    ToolProcess tool({kTool, "flash", kSample, "--node", "1", "--baud", "115200", "--port",
                      a.port() + "," + b.port(), "--progress", "json"});
    // Both boards must have shown a line before the signal goes out, so that neither is still
    // starting when it comes.
    for (const SimProcess* sim : {&a, &b}) {
        ASSERT_TRUE(tool.wait_for_output("{\"port\":\"" + sim->port() + "\",\"seq\":", 20000))
            << tool.out();
        ASSERT_TRUE(tool.wait_for_output("\"phase\":\"write\",\"node\":1,\"block\":2,", 20000))
            << tool.out();
    }
    const auto signalled = Clock::now();
    // Sent to the gang alone; it has to see to it that its boards stop.
    tool.signal(SIGINT);
    EXPECT_EQ(tool.finish(20000), kExitInterrupted) << tool.err();
    EXPECT_LT(seconds_since(signalled), 3.0);
    for (const SimProcess* sim : {&a, &b}) {
        EXPECT_NE(tool.out().find("{\"port\":\"" + sim->port() + "\",\"seq\":"), std::string::npos)
            << tool.out();
        EXPECT_NE(tool.out().find("\"phase\":\"board\",\"node\":1,\"nodes\":[1],"
                                  "\"result\":\"failed\",\"exit\":130,"),
                  std::string::npos)
            << tool.out();
    }
    // The message closes a JSON object four times for the two boards, so the count has to change
    // with any line that is made to repeat it or stops doing so.
    EXPECT_EQ(count_of(tool.out(), "the node's flash is partly written: flash again\"}"), 4u)
        << tool.out();
}

// A board that does not stop when told (here: halted by SIGSTOP) is ended after its
// grace, the erase time-out and 10 s, and reported as interrupted; the other stops at once.
TEST(GangFlash, BoardThatDoesNotStopIsEndedAfterItsGrace) {
    SimProcess a = start_sim("gang-halt-a", {"--physical", "--line-baud", "115200"});
    SimProcess b = start_sim("gang-halt-b", {"--physical", "--line-baud", "115200"});
    ToolProcess tool({kTool, "flash", kSample, "--node", "1", "--baud", "115200", "--port",
                      a.port() + "," + b.port(), "--erase-timeout", "1000", "--progress", "plain"});
    for (const SimProcess* sim : {&a, &b}) {
        ASSERT_TRUE(tool.wait_for_output(sim->port() + ": write:", 20000)) << tool.out();
    }
    // Finds the process that flashes board b, so that one board can be halted without touching the
    // gang or the other board.
    const pid_t halted = gang_child_for(b.port());
    ASSERT_GT(halted, 0);
    // SIGSTOP cannot be caught, and a stopped process handles no SIGINT until it is continued, so
    // this board cannot stop by itself however well it is told.
    kill(halted, SIGSTOP);
    const auto signalled = Clock::now();
    tool.signal(SIGINT);
    // The limit has to exceed the grace, 1 s of erase time-out and 10 s more, or the test would
    // give up before the gang acts.
    const int code = tool.finish(40000);
    if (code != kExitInterrupted) kill(halted, SIGKILL);  // nobody else ends it then
    EXPECT_EQ(code, kExitInterrupted) << tool.err();
    // Ending earlier would mean that the board was cut off within its grace, during which a real
    // one may still be finishing an erase.
    EXPECT_GT(seconds_since(signalled), 10.0);
    EXPECT_LT(seconds_since(signalled), 30.0);
    // The table treats both boards alike, though one stopped when told and the other was ended;
    // only the line further down tells them apart.
    EXPECT_NE(tool.out().find("\n" + a.port() + "  1     interrupted "), std::string::npos)
        << tool.out();
    EXPECT_NE(tool.out().find("\n" + b.port() + "  1     interrupted "), std::string::npos)
        << tool.out();
    EXPECT_NE(tool.out().find("\n" + b.port() +
                              ": did not stop within 11 s of the interrupt and was ended: its "
                              "node may be partly erased or written: flash again\n"),
              std::string::npos)
        << tool.out();
}

// A board that is erasing says so through the parent and finishes its erase first.
TEST(GangFlash, BoardThatIsErasingSaysSoAndFinishesItsErase) {
    SimProcess a = start_sim("gang-erase-a", {"--erase-ms", "1500"});
    SimProcess b = start_sim("gang-erase-b", {"--erase-ms", "1500"});
    ToolProcess tool({kTool, "flash", kSample, "--node", "1", "--port", a.port() + "," + b.port(),
                      "--progress", "plain"});
    // Both boards must be past their check, as the erase follows it. One that was still checking
    // would stop without an erase and without the message this test looks for.
    for (const SimProcess* sim : {&a, &b}) {
        ASSERT_TRUE(tool.wait_for_output(sim->port() + ": node 1 answered the check", 20000))
            << tool.out();
    }
    // Well inside the 1.5 s the erase takes.
    usleep(300000);
    tool.signal(SIGINT);
    EXPECT_EQ(tool.finish(20000), kExitInterrupted) << tool.err();
    for (const SimProcess* sim : {&a, &b}) {
        // The line comes from the board's own process; the gang passes it on to its standard error
        // with the port in front, so the user can tell whose erase is being waited for.
        EXPECT_NE(tool.err().find(sim->port() + ": kova-flash: node 1 is erasing; waiting for the "
                                                "erase to end (Ctrl-C again to leave now)\n"),
                  std::string::npos)
            << tool.err();
        // The erase is reported as ended after the signal, so the one Ctrl-C did not cut it short,
        // and no block was written after it.
        EXPECT_NE(tool.out().find(sim->port() + ": node 1 erased in "), std::string::npos)
            << tool.out();
        EXPECT_NE(tool.out().find("\n" + sim->port() +
                                  ": interrupted after 0 of 24 blocks to "
                                  "node 1: the node's flash is erased and none of the image "
                                  "is written: flash again\n"),
                  std::string::npos)
            << tool.out();
    }
}

}  // namespace

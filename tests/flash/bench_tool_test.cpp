// The bench commands of kova-flash against a virtual adapter that this test serves
// on a pseudo-terminal: send, monitor and config, with what the adapter saw.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/command_line.h"
#include "kova_sim/adapter.h"
#include "tool_process.h"

namespace {

using kova::test::run_tool;
using kova::test::ToolProcess;
using kova::test::ToolRun;
using enum kova::flash::ExitCode;

// Every test runs the kova-flash binary as a child process against an in-process virtual adapter,
// then compares exit code, output and what the adapter recorded. The fixture owns the adapter, so
// each test starts with a fresh one, whose number becomes the --port argument. Commands that end
// by themselves go through run(). The monitor tests hold a ToolProcess instead, because they must
// wait for the port to open, put frames on the bus from a Traffic thread and only then collect the
// exit code.
const std::string kTool = KOVA_FLASH_BINARY;

class BenchTool : public testing::Test {
  protected:
    std::string port() const { return "COM" + std::to_string(adapter_.port_number()); }

    // Takes args by value and wraps them: the binary goes in front and the port at the end, so a
    // test passes only the command and its own options.
    ToolRun run(std::vector<std::string> args) {
        args.insert(args.begin(), kTool);
        args.insert(args.end(), {"--port", port()});
        return run_tool(args, 30000);
    }

    // Identifiers above 0x7FF, the 11-bit limit, become extended frames: 0x12345678 gets Format 1,
    // 0x321 gets 0. The data must fit m.Data, as the copy takes its length from the vector.
    CANMessage frame(std::uint32_t id, std::vector<std::uint8_t> data) const {
        CANMessage m{};
        m.ID = id;
        m.Format = id > 0x7FF ? 1 : 0;
        m.DataLen = static_cast<std::uint8_t>(data.size());
        std::memcpy(m.Data, data.data(), data.size());
        return m;
    }

    kova::sim::VirtualAdapter adapter_;
};

// Empty text needs its own test: find_first_not_of finds nothing in it and would let it pass.
bool all_digits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// "(1700000000.123456) " and then rest: a candump log line of this century.
bool is_log_line(const std::string& line, const std::string& rest) {
    // The 20 is 1 + 10 + 1 + 6 + 2: bracket, seconds, point, microseconds, bracket and space.
    // Comparing the length first keeps the indexing and substr calls below inside the line.
    return line.size() == 20 + rest.size() && line[0] == '(' && all_digits(line.substr(1, 10)) &&
           line[11] == '.' && all_digits(line.substr(12, 6)) && line.substr(18, 2) == ") " &&
           line.substr(20) == rest;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(BenchTool, SendPutsTheFrameOnTheBusAsWritten) {
    struct Case {
        const char* text;
        std::uint32_t id;
        std::uint8_t format;
        std::uint8_t request;
        std::uint8_t length;
    };
    const Case cases[] = {{"123#DEADBEEF", 0x123, 0, 0, 4},
                          {"1ABCDEF0#0011223344556677", 0x1ABCDEF0, 1, 0, 8},
                          {"456#R2", 0x456, 0, 1, 2}};
    for (const Case& c : cases) {
        // The adapter outlives each pass of the loop, so without this the count of one frame below
        // would fail from the second case on.
        adapter_.clear_logs();
        const ToolRun r = run({"send", c.text});
        EXPECT_EQ(r.exit_code, kExitOk) << c.text << ": " << r.err;
        EXPECT_NE(r.out.find(std::string("sent ") + c.text), std::string::npos) << r.out;
        const std::vector<CANMessage> sent = adapter_.host_frames();
        // Must stop the test here, since sent[0] does not exist in an empty log.
        ASSERT_EQ(sent.size(), 1u) << c.text;
        EXPECT_EQ(sent[0].ID, c.id) << c.text;
        EXPECT_EQ(sent[0].Format, c.format) << c.text;
        EXPECT_EQ(sent[0].Request, c.request) << c.text;
        EXPECT_EQ(sent[0].DataLen, c.length) << c.text;
    }
}

TEST_F(BenchTool, SendSetsTheBitRateFirstWhenAsked) {
    const ToolRun r = run({"send", "123#01", "--bitrate", "125000"});
    EXPECT_EQ(r.exit_code, kExitOk) << r.err;
    EXPECT_EQ(adapter_.bitrate(), 125000u);
}

TEST_F(BenchTool, ConfigWritesAndReadsBackLeastSignificantByteFirst) {
    ToolRun r = run({"config", "set", "bitrate", "250000"});
    EXPECT_EQ(r.exit_code, kExitOk) << r.err;
    // 250000 is 0x0003D090, hence 90 D0 03 00 with the low byte first. The previous value after
    // "was" is left open.
    EXPECT_NE(r.out.find("0x1FFFED0 = 250000 (90 D0 03 00), was "), std::string::npos) << r.out;
    EXPECT_EQ(adapter_.bitrate(), 250000u);

    r = run({"config", "get", "0x1FFFED0"});
    EXPECT_EQ(r.exit_code, kExitOk) << r.err;
    EXPECT_EQ(lines_of(r.out).back(), "0x1FFFED0 = 250000 (90 D0 03 00)");

    r = run({"config", "set", "0x1FFFEE3", "0x0807060504030201"});
    EXPECT_EQ(r.exit_code, kExitOk) << r.err;
    EXPECT_EQ(adapter_.config_value(0x1FFFEE3),
              (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(BenchTool, ConfigRefusesAValueWiderThanTheIdentifierHolds) {
    // Read before the run, so that the last check shows the refused value never reached the
    // adapter.
    const std::vector<std::uint8_t> before = adapter_.config_value(0x1FFFEA0);
    const ToolRun r = run({"config", "set", "0x1FFFEA0", "256"});
    EXPECT_EQ(r.exit_code, kExitUsage);
    EXPECT_EQ(r.err,
              "kova-flash: 256 does not fit the 1 bytes of 0x1FFFEA0; give a smaller value\n");
    EXPECT_EQ(adapter_.config_value(0x1FFFEA0), before);
}

TEST_F(BenchTool, ConfigNamesASilentAdapter) {
    adapter_.faults().config_silent = true;
    const ToolRun r = run({"config", "get", "bitrate", "--timeout", "100"});
    EXPECT_EQ(r.exit_code, kExitAdapter);
    EXPECT_EQ(r.err, "kova-flash: no adapter answers on " + port() + " (" + adapter_.device_path() +
                         "); check its cable and power, --port and --baud\n");
}

// Puts a frame on the bus every 20 ms while it lives, as a busy bus would.
class Traffic {
  public:
    // The thread copies the frame but only refers to the adapter, which must therefore outlive
    // this object.
    Traffic(kova::sim::VirtualAdapter& adapter, const CANMessage& frame)
        : thread_([this, &adapter, frame] {
              while (!stop_) {
                  adapter.inject_frame(frame);
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    ~Traffic() {
        // Has to precede the join, or the loop would never end and the join would block for good.
        stop_ = true;
        thread_.join();
    }

  private:
    // Declared before thread_ because members are initialised in this order and the new thread
    // reads the flag at once.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(BenchTool, MonitorPrintsCandumpLogLinesAndStopsAtItsCount) {
    ToolProcess p({kTool, "monitor", "--port", port(), "--count", "3", "--verbose"});
    ASSERT_TRUE(p.wait_for_error("Open Success!", 10000)) << p.err();
    int code = -1;
    {
        Traffic traffic(adapter_, frame(0x12345678, {0xDE, 0xAD}));
        // Collected while traffic still flows, since the monitor ends only after its third frame.
        code = p.finish(10000);
    }
    EXPECT_EQ(code, 0) << p.err();
    const auto lines = lines_of(p.out());
    ASSERT_EQ(lines.size(), 3u) << p.out();
    for (const std::string& line : lines)
        EXPECT_TRUE(is_log_line(line, port() + " 12345678#DEAD")) << line;
}

TEST_F(BenchTool, MonitorEndsCleanlyOnCtrlC) {
    ToolProcess p({kTool, "monitor", "--port", port(), "-v"});
    ASSERT_TRUE(p.wait_for_error("Open Success!", 10000)) << p.err();
    {
        Traffic traffic(adapter_, frame(0x321, {1, 2, 3}));
        ASSERT_TRUE(p.wait_for_output(" 321#010203\n", 10000)) << p.out();
    }
    // The traffic thread has been joined by now, and the output must still end in a whole line
    // after the interrupt.
    p.signal(SIGINT);
    EXPECT_EQ(p.finish(10000), 0) << p.err();
    EXPECT_TRUE(p.out().ends_with(" 321#010203\n")) << p.out();
}

}  // namespace

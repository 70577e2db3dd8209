// kova-flash's records and serial numbers as a production line relies on them: each
// record checked field by field against the virtual node's flash, failed and stopped
// boards recorded too, a gang's boards numbered in --port order, many writers at once
// without a torn line, and refusals that leave the node as it was. The tool runs as a
// child process against kova-sim; Python's own json module reads the record file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "image/serial_patch.h"
#include "image/sha256.h"
#include "kova.h"
#include "tool_fixture.h"
#include "tool_process.h"
#include "update/exit_code.h"

namespace {

using kova::test::gang_child_for;
using kova::test::hex_in_flash;
using kova::test::lines_of;
using kova::test::run_tool;
using kova::test::SimProcess;
using kova::test::ToolProcess;
using kova::test::ToolRun;
using enum kova::flash::ExitCode;
using Record = std::map<std::string, std::string>;  // "usb.serial" -> its JSON text

const std::string kTool = KOVA_FLASH_BINARY;
const std::string kSim = KOVA_SIM_BINARY;
const std::string kSample = KOVA_SAMPLE_IMAGE;  // 25 blocks of up to 1024 bytes
const std::string kPython = KOVA_PYTHON;
// Flash dumps are indexed from this address: a byte at address A sits at A - kBase, so kGap is
// offset 0x3F000.
constexpr std::uint32_t kBase = 0x08000000;
constexpr std::uint32_t kGap = 0x0803F000;  // no data of the sample's there

// Every record as flat fields; a line that is not whole JSON ends the script with an error.
const char* const kFlatten = R"(
import json, sys
def flat(prefix, value):
    if isinstance(value, dict):
        for k, v in value.items():
            yield from flat(prefix + '.' + k if prefix else k, v)
    else:
        yield prefix, json.dumps(value, ensure_ascii=False)
for line in open(sys.argv[1], encoding='utf-8'):
    if not line.endswith('\n'):
        sys.exit('a line without its end: ' + line[:80])
    for key, value in flat('', json.loads(line)):
        print(key + '\t' + value)
    print()
)";

// Runs the script above over the file and rebuilds its records from key, tab, value lines. The
// values are parsed and dumped again by Python, so the tests compare what a record means, not how
// the tool spelled it. Strings keep their JSON quotes, so a result reads "ok" with the quotes in
// the text.
std::vector<Record> read_records(const std::string& path) {
    const ToolRun r = run_tool({kPython, "-c", kFlatten, path}, 30000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<Record> records(1);
    for (const std::string& line : lines_of(r.out)) {
        const std::size_t tab = line.find('\t');
        // A line without a tab is the empty line that closes a record. A tab inside a value cannot
        // confuse the split, since json.dumps writes it as an escape.
        if (tab == std::string::npos) {
            records.emplace_back();
        } else {
            records.back()[line.substr(0, tab)] = line.substr(tab + 1);
        }
    }
    // Each closing line opens the next record, so one empty record is left at the end: two records
    // give 1 + 2 entries, and an empty file gives one entry and then none.
    records.pop_back();
    return records;
}

// Adds the quotes but escapes nothing, so it suits only text that JSON leaves as it is. The
// station name with quotes inside is therefore written out by hand where it is checked.
std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// A file that cannot be opened reads as an empty string, just like an empty file, so a caller that
// must tell the two apart has to check that the file exists.
std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

SimProcess start_sim(const std::string& name, std::vector<std::string> options = {}) {
    return SimProcess(kSim, kova::test::fresh_dir(name), std::move(options));
}

std::string record_file(const std::string& name) {
    return kova::test::fresh_dir(name) + "/records.jsonl";
}

// Builds the command line with the port at index 4, a position the refusal test relies on when it
// turns one port into a gang. The caller's options go after the fixed ones.
std::vector<std::string> flash_args(const std::string& port, std::vector<std::string> options) {
    std::vector<std::string> args = {kTool,    "flash", kSample,      "--port", port,
                                     "--node", "1",     "--progress", "plain"};
    args.insert(args.end(), options.begin(), options.end());
    // The default rate is added only when the caller gave none, so the option is not passed twice.
    if (std::find(args.begin(), args.end(), "--baud") == args.end())
        args.insert(args.end(), {"--baud", "921600"});
    return args;
}

// Gives the bytes the number should occupy in flash, taken from the kova::flash encoder. The
// format must be one that parses, because the result is dereferenced at once.
std::vector<std::uint8_t> serial_bytes(const std::string& format, std::uint64_t number) {
    return kova::flash::serial_bytes(*kova::flash::parse_serial_format(format), number);
}

// The fields every record carries whatever the outcome.
void expect_frame(const Record& r, const std::string& port) {
    // Record's at() throws on a missing key, so a field that is left out fails the test just as a
    // wrong value does.
    EXPECT_EQ(r.at("record"), "1");
    // The word null stands for JSON's null, which has no quotes; a real port name is a JSON
    // string.
    EXPECT_EQ(r.at("port"), port == "null" ? port : quoted(port));
    EXPECT_EQ(r.at("image.path"), quoted(kSample));
    const std::string bytes = file_bytes(kSample);
    // Size and hash are those of the image file as it lies on disk. They stay the same when a
    // serial number is put into the data, so a record can be matched to the file that was used.
    EXPECT_EQ(r.at("image.size"), std::to_string(bytes.size()));
    EXPECT_EQ(r.at("image.sha256"), quoted(kova::flash::sha256_hex(bytes)));
    EXPECT_EQ(r.at("copies"), "0");
    EXPECT_EQ(r.at("kova"), quoted(KOVA_VERSION_STRING));
    // "2027-01-01T15:02:55.123Z": fixed width, so the text compares as the time does.
    for (const char* key : {"start", "end"}) {
        const std::string t = r.at(key);
        // 24 characters of time and the two JSON quotes make 26.
        EXPECT_EQ(t.size(), 26u) << t;
        EXPECT_EQ(t.substr(t.size() - 2), "Z\"") << t;
    }
    EXPECT_LE(r.at("start"), r.at("end"));
}

TEST(FlashRecord, RecordAndFlashAgreeFieldByField) {
    struct Case {
        const char* format;
        std::uint32_t address;
        std::uint64_t number;
        bool over_data;
    };
    // The cases cover both byte orders, a number above the signed 32-bit range, an odd address
    // (kGap + 1) and a place inside the image's own data. For u32le, 0x01020304 lies in flash as
    // 04 03 02 01.
    const Case cases[] = {
        {"u32le", kGap, 0x01020304, false},
        {"u32be", kGap + 8, 4000000000u, false},
        {"ascii:10", kGap + 1, 4711, false},
        {"u32be", kBase + 16, 77, true},  // over the vector table's bytes, when asked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        SimProcess sim = start_sim("fields");
        const std::string records = record_file("fields");
        char address[16];
        // The record must give the address back in this same form, 0x and eight upper-case digits,
        // so the text is used both as the option and as the expected value.
        std::snprintf(address, sizeof address, "0x%08X", c.address);
        // The station holds quotes and the operator a letter outside ASCII, so the record is
        // readable JSON only if the tool escapes and encodes its texts properly.
        std::vector<std::string> options = {
            "--record",        records, "--station", "line 2 \"east\"",
            "--operator",      "Zoë",   "--dut",     "PCB-0042",
            "--serial-at",     address, "--serial",  std::to_string(c.number),
            "--serial-format", c.format};
        if (c.over_data) options.push_back("--serial-over-data");
        const ToolRun run = run_tool(flash_args(sim.port(), options), 60000);
        ASSERT_EQ(run.exit_code, kExitOk) << run.err;
        // The node is stopped before its flash is dumped, the order the other tests here keep too.
        // Its port and device names are still used after this.
        sim.stop();
        std::vector<std::uint8_t> expected = hex_in_flash(kSample);
        const auto number = serial_bytes(c.format, c.number);
        // The expected flash is the plain sample with the number laid over it, at offset 16 for
        // the last case. Comparing the whole dump also catches a byte written anywhere else.
        std::copy(number.begin(), number.end(), expected.begin() + (c.address - kBase));
        EXPECT_EQ(sim.dump(), expected);

        const std::vector<Record> all = read_records(records);
        // A fatal check, because front() on an empty vector is undefined.
        ASSERT_EQ(all.size(), 1u);
        const Record& r = all.front();
        expect_frame(r, sim.port());
        EXPECT_EQ(r.at("station"), "\"line 2 \\\"east\\\"\"");
        EXPECT_EQ(r.at("operator"), "\"Zoë\"");
        EXPECT_EQ(r.at("dut"), "\"PCB-0042\"");
        EXPECT_EQ(r.at("device"), quoted(sim.device()));
        EXPECT_EQ(r.at("usb"), "null");  // a pseudo-terminal has no USB side
        EXPECT_EQ(r.at("path"), "null");
        EXPECT_EQ(r.at("node"), "1");
        EXPECT_EQ(r.at("serial.number"), std::to_string(c.number));
        EXPECT_EQ(r.at("serial.address"), quoted(address));
        EXPECT_EQ(r.at("serial.format"), quoted(c.format));
        EXPECT_EQ(r.at("result"), "\"ok\"");
        EXPECT_EQ(r.at("exit"), "0");
        EXPECT_EQ(r.at("phase"), "null");
        // A number in the gap lies apart from the sample's data and costs one block more, 24 + 1 =
        // 25. Written over existing data it changes bytes inside a block that is sent anyway, so
        // the count stays 24.
        EXPECT_EQ(r.at("blocks"), c.over_data ? "24" : "25");
        EXPECT_EQ(r.at("retries"), "0");
        EXPECT_GT(std::stod(r.at("seconds")), 0);
        EXPECT_GT(std::stod(r.at("rate")), 0);
    }
}

TEST(FlashRecord, FailedAndStoppedBoardsAreRecordedToo) {
    struct Case {
        const char* name;
        std::vector<std::string> args;  // {port} stands for the virtual adapter's port
        int exit_code;
        const char* result;
        const char* phase;
        const char* blocks;
        const char* port;  // {port}, a COM name, or null
    };
    // The cases stop at successive stages. In the first, 3:5 makes block 3 fail five times while
    // one retry allows only two tries, so blocks 1 and 2 are the ones written. The identity in the
    // last case leads to no port, hence the null.
    const std::vector<Case> cases = {
        {"block refused",
         {kTool, "flash", kSample, "--simulate", "--simulate-fail", "3:5", "--retries", "1"},
         kExitWrite,
         "failed",
         "write",
         "2",
         "sim"},
        {"silent node",
         {kTool, "flash", kSample, "--port", "{port}", "--node", "9", "--timeout", "100",
          "--retries", "0"},
         kExitNode,
         "failed",
         "check",
         "0",
         "{port}"},
        {"port that does not open",
         {kTool, "flash", kSample, "--port", "COM1999", "--node", "1"},
         kExitAdapter,
         "failed",
         "open",
         "0",
         "COM1999"},
        {"adapter not listed",
         {kTool, "flash", kSample, "--port", "usb:KOVA-NONE", "--node", "1"},
         kExitAdapter,
         "failed",
         "open",
         "0",
         "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimProcess sim = start_sim("failed");
        const std::string records = record_file("failed");
        std::vector<std::string> args = c.args;
        // The port of the simulator is known only once it runs, so the placeholder is replaced
        // here, inside the loop.
        for (std::string& a : args)
            if (a == "{port}") a = sim.port();
        // Each case is given the number 12, and the record must carry it even where the port never
        // opened: the number was assigned to that board whether or not it reached the flash.
        args.insert(args.end(), {"--record", records, "--serial-at", "0x0803F000", "--serial", "12",
                                 "--serial-format", "u32le"});
        const ToolRun run = run_tool(args, 60000);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        const std::vector<Record> all = read_records(records);
        ASSERT_EQ(all.size(), 1u) << run.err;
        const Record& r = all.front();
        const std::string port = c.port == std::string("{port}") ? sim.port() : c.port;
        // The simulated adapter lives in the tool's own process, so the test has no port name to
        // hold the record against and leaves the common fields out for that case.
        if (port != "sim") expect_frame(r, port);
        EXPECT_EQ(r.at("result"), quoted(c.result));
        EXPECT_EQ(r.at("exit"), std::to_string(c.exit_code));
        EXPECT_EQ(r.at("phase"), quoted(c.phase));
        EXPECT_EQ(r.at("blocks"), c.blocks);
        EXPECT_EQ(r.at("serial.number"), "12");
    }
}

// Ctrl-C in the middle of the blocks: the record says interrupted, and where.
TEST(FlashRecord, InterruptedBoardIsRecorded) {
    // The slow line leaves time to interrupt the writes: 22884 bytes at 115200 bit/s take about
    // 1.6 s even when only their 8 data bits are counted.
    SimProcess sim = start_sim("interrupt", {"--physical", "--line-baud", "115200"});
    const std::string records = record_file("interrupt");
    ToolProcess tool(flash_args(sim.port(), {"--baud", "115200", "--record", records}));
    ASSERT_TRUE(tool.wait_for_output("block 3/24", 60000)) << tool.err();
    tool.signal(SIGINT);
    EXPECT_EQ(tool.finish(60000), kExitInterrupted) << tool.err();
    const std::vector<Record> all = read_records(records);
    ASSERT_EQ(all.size(), 1u);
    expect_frame(all.front(), sim.port());
    EXPECT_EQ(all.front().at("result"), "\"interrupted\"");
    // 130 is the shell's customary 128 plus the number of SIGINT, 2.
    EXPECT_EQ(all.front().at("exit"), "130");
    EXPECT_EQ(all.front().at("phase"), "\"write\"");
    // Block 3 had been reported before the signal, so the record may not claim less; 24 would mean
    // that the update was complete.
    EXPECT_GE(std::stoi(all.front().at("blocks")), 3);
    EXPECT_LT(std::stoi(all.front().at("blocks")), 24);
}

// Board i in --port order gets the first number + i, in its flash and in its record.
TEST(FlashRecord, GangBoardsGetConsecutiveNumbers) {
    // Held by pointer, so that the vector can grow without moving a SimProcess that is already
    // running.
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::string ports;
    for (int i = 0; i < 3; ++i) {
        sims.push_back(std::make_unique<SimProcess>(kSim, kova::test::fresh_dir("gang"),
                                                    std::vector<std::string>{}));
        ports += (i ? "," : "") + sims.back()->port();
    }
    const std::string records = record_file("gang");
    const ToolRun run =
        run_tool(flash_args(ports, {"--record", records, "--serial-at", "0x0803F000", "--serial",
                                    "998", "--serial-format", "ascii:4", "--dut", "tray-1"}),
                 90000);
    ASSERT_EQ(run.exit_code, kExitOk) << run.out << run.err;
    const std::vector<Record> all = read_records(records);
    ASSERT_EQ(all.size(), 3u);
    std::map<std::string, std::string> number_of_port;
    // The boards run side by side, so the test takes no order of lines in the file for granted and
    // looks each number up by its port.
    for (const Record& r : all) {
        // Cuts the quotes off the port, as expect_frame adds its own. Whether it is the right port
        // shows below, where a port without a record looks up an empty number and fails.
        expect_frame(r, r.at("port").substr(1, r.at("port").size() - 2));
        EXPECT_EQ(r.at("result"), "\"ok\"");
        number_of_port[r.at("port")] = r.at("serial.number");
    }
    for (std::size_t i = 0; i < sims.size(); ++i) {
        // The numbers are 998, 999 and 1000, so the run passes from three digits to four within
        // the width of ascii:4.
        const std::uint64_t number = 998 + i;
        EXPECT_EQ(number_of_port[quoted(sims[i]->port())], std::to_string(number));
        sims[i]->stop();
        std::vector<std::uint8_t> expected = hex_in_flash(kSample);
        const auto bytes = serial_bytes("ascii:4", number);
        std::copy(bytes.begin(), bytes.end(), expected.begin() + (kGap - kBase));
        EXPECT_EQ(sims[i]->dump(), expected) << sims[i]->port();
    }
}

// A board whose flasher is killed cannot write its record: the gang writes it, with the
// number that board was given.
TEST(FlashRecord, KilledGangBoardIsRecordedByTheGang) {
    const std::vector<std::string> slow = {"--physical", "--line-baud", "115200"};
    SimProcess good = start_sim("killed-good", slow);
    SimProcess killed = start_sim("killed", slow);
    const std::string records = record_file("killed");
    ToolProcess tool(flash_args(good.port() + "," + killed.port(),
                                {"--baud", "115200", "--record", records, "--serial-at",
                                 "0x0803F000", "--serial", "500", "--serial-format", "u32le"}));
    // Once the board reports a write, the gang has seen its phase and at least one block, which is
    // what the record written on its behalf is checked for.
    ASSERT_TRUE(tool.wait_for_output(killed.port() + ": write:", 30000)) << tool.out();
    const pid_t child = gang_child_for(killed.port());
    // Must be fatal: kill() with 0 would signal the test's whole process group, and with -1 every
    // process it may signal.
    ASSERT_GT(child, 0);
    // SIGKILL cannot be caught, so the child gets no chance to write a record of its own.
    kill(child, SIGKILL);
    EXPECT_EQ(tool.finish(60000), kExitFailed) << tool.err();
    const std::vector<Record> all = read_records(records);
    ASSERT_EQ(all.size(), 2u);
    std::map<std::string, Record> by_port;
    for (const Record& r : all) by_port[r.at("port")] = r;
    // References into a std::map stay valid when the next lookup inserts an entry. A port without
    // a record gives an empty one, whose at() then throws.
    const Record& ok = by_port[quoted(good.port())];
    const Record& lost = by_port[quoted(killed.port())];
    expect_frame(ok, good.port());
    expect_frame(lost, killed.port());
    EXPECT_EQ(ok.at("result"), "\"ok\"");
    EXPECT_EQ(ok.at("serial.number"), "500");
    EXPECT_EQ(lost.at("result"), "\"failed\"");
    EXPECT_EQ(lost.at("exit"), "1");
    EXPECT_EQ(lost.at("phase"), "\"write\"");
    EXPECT_EQ(lost.at("node"), "1");
    EXPECT_EQ(lost.at("serial.number"), "501");
    EXPECT_EQ(lost.at("device"), quoted(killed.device()));
    EXPECT_GE(std::stoi(lost.at("blocks")), 1);
}

// Many flashers appending at once, each record far longer than a pipe's atomic write:
// every line comes out whole, none lost.
TEST(FlashRecord, ConcurrentAppendsNeverInterleave) {
    const std::string records = record_file("many");
    constexpr int kWriters = 12;
    std::vector<std::unique_ptr<ToolProcess>> tools;
    for (int i = 0; i < kWriters; ++i) {
        // Each writer has its own letter, a to l, so a piece of one record inside another shows as
        // a foreign character.
        const std::string dut(9000, static_cast<char>('a' + i));
        tools.push_back(std::make_unique<ToolProcess>(
            std::vector<std::string>{kTool, "flash", kSample, "--simulate", "--progress", "json",
                                     "--node", "1,2", "--record", records, "--dut", dut}));
    }
    // All the writers have been started by now; waiting inside the loop above would have run them
    // one after another.
    for (auto& tool : tools) EXPECT_EQ(tool->finish(120000), kExitOk) << tool->err();
    const std::vector<Record> all = read_records(records);
    // Each writer flashes nodes 1 and 2 and leaves a record for each, 24 in all.
    ASSERT_EQ(all.size(), 2u * kWriters);
    std::map<std::string, int> nodes_of_dut;
    for (const Record& r : all) {
        const std::string& dut = r.at("dut");
        // 9000 letters and two quotes. The letter itself is read from index 1, behind the opening
        // quote.
        EXPECT_EQ(dut.size(), 9002u);
        EXPECT_EQ(std::count(dut.begin(), dut.end(), dut[1]), 9000);
        ++nodes_of_dut[dut];
    }
    EXPECT_EQ(nodes_of_dut.size(), static_cast<std::size_t>(kWriters));
    for (const auto& [dut, nodes] : nodes_of_dut) EXPECT_EQ(nodes, 2) << dut.substr(0, 4);
}

// The record waits for the lock another writer holds: it never goes in beside it.
TEST(FlashRecord, RecordWaitsForTheLock) {
    SimProcess sim = start_sim("lock");
    const std::string records = record_file("lock");
    ToolProcess tool(flash_args(sim.port(), {"--record", records}));
    ASSERT_TRUE(tool.wait_for_output("is erasing", 30000)) << tool.err();
    // Opened without O_CREAT, so this succeeds only if the tool has created the record file by the
    // time it erases. The tool was started earlier and so holds no copy of this descriptor, which
    // would keep the lock alive after close().
    const int fd = open(records.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    // The summary of the update comes out while the lock is still held, so from here on only the
    // record is outstanding.
    ASSERT_TRUE(tool.wait_for_output("\nflashed ", 60000)) << tool.err();
    // However long the wait, nothing may come while the lock is held.
    EXPECT_FALSE(tool.wait_for_output("never printed", 1500));
    EXPECT_EQ(file_bytes(records), "");
    const std::string other = "{\"record\":1,\"by\":\"another writer\"}\n";
    // Written under the lock, so this line must come first in the file and the tool's record
    // second.
    ASSERT_EQ(write(fd, other.data(), other.size()), static_cast<ssize_t>(other.size()));
    // Closing the only descriptor of this open file releases the flock, and the tool can go on.
    close(fd);
    EXPECT_EQ(tool.finish(30000), kExitOk) << tool.err();
    const std::vector<Record> all = read_records(records);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].at("by"), "\"another writer\"");
    EXPECT_EQ(all[1].at("result"), "\"ok\"");
}

// A record that does not fit (the file size limit stands in for a full disk) is cut off
// again, never left half written; the board is updated, and the run says so and fails.
TEST(FlashRecord, RecordThatDoesNotFitLeavesNoTornLine) {
    SimProcess sim = start_sim("full");
    const std::string records = record_file("full");
    // 18 characters, 950 x and 3 more make 971 bytes. That leaves 53 below the limit of 1024,
    // fewer than the 64 digits of the hash in a record.
    const std::string before = "{\"record\":1,\"by\":\"" + std::string(950, 'x') + "\"}\n";
    std::ofstream(records, std::ios::binary) << before;
    // bash counts ulimit -f in units of 1024 bytes. SIGXFSZ is ignored, and stays so across exec,
    // so a write past the limit returns an error instead of killing the tool. The lone dash
    // becomes $0 and leaves the tool's command line whole in "$@".
    std::vector<std::string> args = {"/bin/bash", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$@\"",
                                     "-"};
    for (const std::string& a : flash_args(sim.port(), {"--record", records})) args.push_back(a);
    const ToolRun run = run_tool(args, 60000);
    EXPECT_EQ(run.exit_code, kExitFailed) << run.err;
    EXPECT_NE(run.err.find("node 1 is updated, but the record of node 1 did not go into " +
                           records + ": "),
              std::string::npos)
        << run.err;
    // The bytes that did fit must be gone again, so that the next record starts on a line of its
    // own.
    EXPECT_EQ(file_bytes(records), before);
    sim.stop();
    EXPECT_EQ(sim.dump(), hex_in_flash(kSample));
}

// Refused before the port opens: the node, flashed once before, keeps its flash and
// sees no second erase.
TEST(FlashRecord, RefusalsLeaveTheNodeAsItWas) {
    SimProcess sim = start_sim("refused");
    // This first update accounts for the single check and erase in the counters at the end; a
    // refusal that reached the node would raise them.
    ASSERT_EQ(run_tool(flash_args(sim.port(), {}), 60000).exit_code, kExitOk);
    const std::string dir = kova::test::fresh_dir("refused");
    const std::string missing_dir = dir + "/gone/records.jsonl";
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // no reader: an open for writing would block
    struct Case {
        std::vector<std::string> options;
        std::string error;
    };
    // The address cases sit on the edges. Four bytes at 0x07FFFFFE start two before the image, and
    // two bytes at 0x0803FFC7, its last address, end one past it. Two ASCII digits hold at most
    // 99, so 100 is refused.
    const Case cases[] = {
        {{"--serial-at", "0x08000010", "--serial", "1", "--serial-format", "u32le"},
         "overlap the image's data at 0x08000010 (give --serial-over-data"},
        {{"--serial-at", "0x07FFFFFE", "--serial", "1", "--serial-format", "u32le",
          "--serial-over-data"},
         "4 bytes at 0x07FFFFFE are not all within the image's span, 0x08000000 to 0x0803FFC7"},
        {{"--serial-at", "0x0803FFC7", "--serial", "1", "--serial-format", "ascii:2",
          "--serial-over-data"},
         "not all within the image's span"},
        {{"--serial-at", "0x0803F000", "--serial", "100", "--serial-format", "ascii:2"},
         "--serial 100 is not a number from 0 to 99"},
        {{"--record", missing_dir}, "No such file or directory; nothing was sent"},
        {{"--record", fifo}, "not a regular file: records go into a file of their own"},
        {{"--record", dir}, "not a regular file"},
        {{"--record", fifo, "--port", "COM1999"}, "--record " + fifo + ": not a regular file"},
        {{"--serial-at", "0x08008000", "--serial", "5", "--serial-format", "u32le", "--port",
          "COM1999"},
         "overlap the image's data"},  // a gang: refused before any board starts
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = flash_args(sim.port(), c.options);
        // The search starts behind the tool's own --port at index 3, so it finds only one that a
        // case brought along. That port joins the first in args[4], which makes the run a gang,
        // and the second pair is removed.
        const auto port = std::find(args.begin() + 5, args.end(), "--port");
        if (port != args.end()) {
            args[4] += "," + *(port + 1);
            args.erase(port, port + 2);
        }
        const ToolRun run = run_tool(args, 30000);
        EXPECT_EQ(run.exit_code, kExitUsage) << c.error;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("opened"), std::string::npos) << run.out;
    }
    const std::string counters = sim.stop();
    // The comma after the number keeps 1 from matching 10 or more.
    EXPECT_NE(counters.find("checks 1, erases 1,"), std::string::npos) << counters;
    EXPECT_EQ(sim.dump(), hex_in_flash(kSample));
}

// An adapter named by an identity that no listed port has: nothing starts, with a
// clear line; a gang stops before any of its boards starts.
TEST(FlashRecord, IdentityThatNamesNoAdapter) {
    SimProcess sim = start_sim("identity");
    struct Case {
        std::string ports;
        const char* error;
    };
    // The last case puts a working port in front of the unknown one, and the counters must still
    // be zero: the whole list is resolved before the first board starts.
    const Case cases[] = {
        {"usb:KOVA-NONE",
         "--port usb:KOVA-NONE: no listed port has the USB serial KOVA-NONE; "
         "'kova-flash list' shows the ports with their USB serials and by-path "
         "names"},
        {"path:pci-kova-none",
         "--port path:pci-kova-none: no listed port has the by-path name "
         "pci-kova-none"},
        {sim.port() + ",usb:KOVA-NONE", "no listed port has the USB serial KOVA-NONE"},
    };
    for (const Case& c : cases) {
        const ToolRun run = run_tool(flash_args(c.ports, {}), 30000);
        EXPECT_EQ(run.exit_code, kExitAdapter) << c.ports;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    }
    const std::string counters = sim.stop();
    EXPECT_NE(counters.find("checks 0, erases 0,"), std::string::npos) << counters;
}

}  // namespace

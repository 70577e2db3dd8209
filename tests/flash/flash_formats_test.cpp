// kova-flash as a child process against kova-sim: ELF executables flashed byte-exact,
// refused ELF files that send nothing; dry runs that check and plan and leave the
// node's flash and bus as they were (kova-sim's dump and frame log); captures of the
// line that hold what kova-sim saw on its bus and that python-can's own programs read;
// the port list for programs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "image/image_file.h"
#include "progress/json_line.h"
#include "tool_process.h"
#include "update/exit_code.h"

namespace {

using kova::test::run_tool;
using kova::test::SimProcess;
using kova::test::ToolRun;
using Bytes = std::vector<std::uint8_t>;
using Args = std::vector<std::string>;
using enum kova::flash::ExitCode;

// Both paths and the sample image come in as macros that must expand to strings, so the build
// decides which binaries these tests run.
const std::string kTool = KOVA_FLASH_BINARY;
const std::string kSim = KOVA_SIM_BINARY;
const std::string kSample = KOVA_SAMPLE_IMAGE;    // 22884 bytes in 3 segments
// The base is taken off an address to get an index into the dump, and whole dumps are compared, so
// both values must match the flash that the simulated node is started with.
constexpr std::uint32_t kFlashBase = 0x08000000;  // kova-sim's default
constexpr std::size_t kFlashSize = 256 * 1024;

// The process id keeps two runs of this program at the same time apart. Within one run the name
// alone does so, so each test needs a name of its own.
std::string fresh_dir(const std::string& name) {
    const std::string dir =
        testing::TempDir() + "kova-formats-" + name + "-" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    return dir;
}

// For tests that need nothing else from the directory. A test that keeps a log or a capture there
// makes the directory itself and constructs SimProcess directly.
SimProcess start_sim(const std::string& name, Args options = {}) {
    return SimProcess(kSim, fresh_dir(name), std::move(options));
}

// Builds the command line of a flash run and fills in node 1 and 921600 baud where the test gave
// neither. With options {"--node", "2"} only "--baud 921600" is added. An option is found by its
// whole word, so it must be passed as two arguments and not as "--node=2".
Args flash_args(const std::string& image, const std::string& port, const Args& options = {}) {
    Args args = {kTool, "flash", image, "--port", port};
    args.insert(args.end(), options.begin(), options.end());
    for (const char* option : {"--node", "--baud"}) {
        if (std::find(options.begin(), options.end(), option) != options.end()) continue;
        // The cast to std::string makes this compare text; two plain char pointers would compare
        // by address.
        args.insert(args.end(), {option, option == std::string("--node") ? "1" : "921600"});
    }
    return args;
}

// What a node's flash holds after the image was written to its erased flash.
Bytes in_flash(const kova::flash::Image& image) {
    // Bytes outside the segments stay 0xFF, so comparing this with a dump also catches a stray
    // write or old content that an erase should have removed.
    Bytes flash(kFlashSize, 0xFF);
    for (const auto& s : image.segments) {
        // A segment must lie wholly within the 256 KiB from the base, as nothing here checks it.
        // The sample's last one does: 0x0803FF00 becomes index 261888, and its 200 bytes end at
        // 262088, below 262144.
        std::copy(s.bytes.begin(), s.bytes.end(), flash.begin() + (s.address - kFlashBase));
    }
    return flash;
}

// A newline at the end adds no empty last line, and empty text gives no lines at all, so the sizes
// can be compared with counts of records.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A file that cannot be opened reads as an empty string, not as an error, so callers find a lost
// log through their own checks on counts or content.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// How many frames of each bootloader code went to node 1, by kova-sim's log of the bus:
// "(1700000000.123456) COM1003 00000014#" is the check (code 4) of node 1.
std::map<unsigned, std::size_t> commands_in_log(const std::string& log) {
    std::map<unsigned, std::size_t> codes;
    for (const std::string& line : lines_of(read_file(log))) {
        const std::size_t hash = line.find('#');
        // The identifier is the eight hex digits right before the '#', so each line of the log
        // must have that form.
        const std::string id = line.substr(hash - 8, 8);
        const unsigned long value = std::stoul(id, nullptr, 16);
        // The node is above the low four bits and the code is in them: 0x14 is node 1 with code 4
        // and is counted, while 0x1E is a reply from node 1 and is left out.
        if (value >> 4 == 1 && (value & 0x0F) < 0x0E) ++codes[value & 0x0F];
    }
    return codes;
}

// Gives the closing object of a run with JSON progress, or an empty map if nothing was printed.
// Tests read it with operator[], so a missing field becomes an empty string and fails its
// comparison.
std::map<std::string, std::string> last_json(const std::string& out) {
    const auto lines = lines_of(out);
    return lines.empty() ? std::map<std::string, std::string>{}
                         : kova::flash::read_json_object(lines.back());
}

kova::flash::Image load(const std::string& path) {
    return kova::flash::load_image({path, kova::flash::ImageFormat::kAuto, std::nullopt});
}

// The files make_elf_images.py made with the cross compiler and binutils.
std::string elf_file(const std::string& name) {
    // Without the variable every name gives an empty path. With it even an empty name gives
    // "<dir>/", which is why the tests ask elf_file("").empty() to learn whether there are files
    // to work on.
    const char* dir = std::getenv("KOVA_ELF_DIR");
    return dir ? std::string(dir) + "/" + name : std::string();
}

TEST(ElfImages, AreFlashedAsObjcopysHexOfThemIs) {
    if (elf_file("").empty()) GTEST_SKIP() << "no ELF files: arm-none-eabi-gcc is missing";
    for (const char* name : {"arm32le", "arm64be"}) {
        SCOPED_TRACE(name);
        SimProcess sim = start_sim(std::string("elf-") + name);
        const std::string elf = elf_file(std::string(name) + ".elf");
        const ToolRun r = run_tool(flash_args(elf, sim.port(), {"--block", "64"}));
        EXPECT_EQ(r.exit_code, kExitOk) << r.err;
        // One segment from the start of flash means that .data was taken at its load address,
        // right behind the code. Placed where it runs, it would have made a second segment.
        EXPECT_NE(r.out.find("in 1 segment (0x08000000 "), std::string::npos) << r.out;
        // Each test that reads the flash stops the simulator first and calls dump() after it; keep
        // that order. The expected bytes come from the HEX twin, so the ELF reader is not measured
        // against itself.
        sim.stop();
        // objcopy's HEX of the same file says what the flash must hold.
        EXPECT_EQ(sim.dump(), in_flash(load(elf_file(std::string(name) + ".hex"))));
    }
}

TEST(ElfImages, FromStandardInputWithTheirFormatNamed) {
    if (elf_file("").empty()) GTEST_SKIP() << "no ELF files: arm-none-eabi-gcc is missing";
    SimProcess sim = start_sim("elf-stdin");
    const std::string elf = elf_file("arm32be.elf");
    // The redirection needs a shell, so the arguments are written out here instead of coming from
    // flash_args. With exec the tool takes the shell's place, and the exit code is the tool's own.
    const std::string line = "exec " + kTool + " flash - --format elf --port " + sim.port() +
                             " --node 1 --baud 921600 < " + elf;
    const ToolRun r = run_tool({"/bin/sh", "-c", line});
    EXPECT_EQ(r.exit_code, kExitOk) << r.err;
    sim.stop();
    EXPECT_EQ(sim.dump(), in_flash(load(elf_file("arm32be.hex"))));
}

TEST(ElfImages, FilesThatAreNoExecutableSendNothing) {
    if (elf_file("").empty()) GTEST_SKIP() << "no ELF files: arm-none-eabi-gcc is missing";
    // One simulator serves all the cases, so the counters read after the loop show an erase by
    // whichever case caused it.
    SimProcess sim = start_sim("elf-refused");
    struct Case {
        std::string file;
        Args options;
        std::string message;
    };
    // Each case meets a different refusal: an unlinked object, a position-independent file, an
    // option that does not go with ELF, and a HEX file forced through the ELF reader.
    const Case cases[] = {
        {elf_file("object.o"),
         {"--format", "elf"},
         "object.o: an ELF object file (ET_REL), not a linked executable: give the file the "
         "linker wrote; nothing was sent"},
        {elf_file("pie.elf"),
         {},
         "pie.elf: a shared object or position-independent ELF (ET_DYN), not an executable "
         "linked to its addresses; nothing was sent"},
        {elf_file("arm32le.elf"),
         {"--address", "0x08000000"},
         "arm32le.elf: --address applies to raw binary images only; nothing was sent"},
        {elf_file("arm32le.hex"),
         {"--format", "elf"},
         "arm32le.hex: not an ELF file: it does not begin with 7F 'E' 'L' 'F'; nothing was sent"},
    };
    for (const Case& c : cases) {
        const ToolRun r = run_tool(flash_args(c.file, sim.port(), c.options));
        EXPECT_EQ(r.exit_code, kExitImage) << c.file;
        // The message is searched for, not compared whole, because the tool may print the
        // directory and its own name in front of it.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    const std::string counters = sim.stop();
    EXPECT_NE(counters.find("erases 0,"), std::string::npos) << counters;
}

// The same ports as the text list, in its order, one JSON object each that Python's
// own parser takes; a virtual adapter's pseudo-terminal is in neither, and the note
// on standard error says so.
TEST(ListJson, SamePortsAsTheTextOneObjectEachAndTheNoteOnPseudoTerminals) {
    // Not flashed through; it only has to be alive while both lists are made, so that there is a
    // pseudo-terminal to leave out.
    SimProcess sim = start_sim("list");
    const ToolRun text = run_tool({kTool, "list"});
    const ToolRun json = run_tool({kTool, "list", "--json"});
    ASSERT_EQ(text.exit_code, kExitOk) << text.err;
    ASSERT_EQ(json.exit_code, kExitOk) << json.err;
    std::vector<std::string> listed;
    for (const std::string& line : lines_of(text.out)) {
        // The text list says in words that it is empty, while the JSON list prints nothing.
        // Dropping that sentence lets the two counts agree on a machine without serial ports.
        if (line != "no serial ports found") listed.push_back(line);
    }
    const std::vector<std::string> objects = lines_of(json.out);
    // This has to end the test on a mismatch, since the loop below uses one index for both lists.
    ASSERT_EQ(objects.size(), listed.size()) << json.out;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        auto fields = kova::flash::read_json_object(objects[i]);
        ASSERT_FALSE(fields.empty()) << objects[i];
        EXPECT_EQ(fields["port"], "COM" + fields["number"]);
        EXPECT_TRUE(listed[i].starts_with(fields["port"] + " ")) << listed[i];
        EXPECT_NE(listed[i].find(" " + fields["device"]), std::string::npos) << listed[i];
        // A port has both USB ids or neither: each count is 0 or 1, and the two must be equal.
        EXPECT_EQ(fields.count("usb_vendor_id"), fields.count("usb_product_id"));
    }
    for (const ToolRun* r : {&text, &json}) {
        // The path is looked for with what would follow it, a space in the text and a closing
        // quote in JSON. So /dev/pts/1 is not taken for found in a line about /dev/pts/12.
        EXPECT_EQ(r->out.find(sim.port() + " "), std::string::npos) << r->out;
        EXPECT_EQ(r->out.find(sim.port() + "\""), std::string::npos) << r->out;
        EXPECT_NE(r->err.find("pseudo-terminals (virtual adapters, such as kova-sim's) are not "
                              "listed: give one by its path"),
                  std::string::npos)
            << r->err;
    }
    // The status of a pipeline is that of its last command, so 0 means Python parsed each line and
    // found an integer in "number". The C++ reader cannot show that, as it hands out every value
    // as a string.
    const ToolRun parsed = run_tool(
        {"/bin/sh", "-c",
         "exec " + kTool +
             " list --json 2>/dev/null | /usr/bin/python3 -c 'import json, sys\n"
             "for line in sys.stdin: assert isinstance(json.loads(line)[\"number\"], int)'"});
    EXPECT_EQ(parsed.exit_code, 0) << parsed.err;
}

std::string write_hex(const std::string& name, const std::string& text) {
    const std::string path = testing::TempDir() + name;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a tool gets the path.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// An Intel HEX data record at offset with its checksum.
std::string record(unsigned offset, const Bytes& data) {
    // The sum covers the length, both address bytes and the data; the record type is 00 and adds
    // nothing. Offsets must fit in 16 bits and the data in 255 bytes, or the fields grow wider
    // than the format has them.
    unsigned sum = data.size() + (offset >> 8) + (offset & 0xFF);
    char head[16];
    std::snprintf(head, sizeof head, ":%02zX%04X00", data.size(), offset);
    std::string text = head;
    for (const std::uint8_t b : data) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", b);
        text += pair;
        sum += b;
    }
    char tail[8];
    // The checksum brings the sum of all bytes to a multiple of 256. For record(0x400, {1, 2, 3,
    // 4, 5, 6}) the sum is 6 + 4 + 21 = 31, which gives 225, or E1. The outer remainder turns
    // 0x100 into 00 when the sum is already a multiple.
    std::snprintf(tail, sizeof tail, "%02X\n", (0x100 - sum % 0x100) % 0x100);
    return text + tail;
}

// Two segments of 1034 bytes in all: blocks of 1024 and 6, then one of 4 on its own.
std::string two_segments_hex() {
    // The first record sets the upper half of the addresses to 0x0800, so the offsets that follow
    // count from 0x08000000.
    std::string text = ":020000040800F2\n";
    // 64 records of 16 bytes fill offsets 0 to 0x3FF without a gap, so the six bytes at 0x400
    // continue the same segment, while those at 0x2000 start another.
    for (unsigned offset = 0; offset < 1024; offset += 16) text += record(offset, Bytes(16, 0x5A));
    return text + record(0x400, {1, 2, 3, 4, 5, 6}) + record(0x2000, {0xAA, 0xBB, 0xCC, 0xDD}) +
           ":00000001FF\n";
}

TEST(DryRun, ChecksAndPlansButLeavesFlashAndBusAsTheyWere) {
    const std::string dir = fresh_dir("dry");
    const std::string log = dir + "/bus.log";
    SimProcess sim(kSim, dir, {"--log", log});
    const std::string image = write_hex("dry.hex", two_segments_hex());
    // Written for real first, so that an erase would show in the dump.
    const ToolRun real = run_tool(flash_args(image, sim.port(), {"--progress", "json"}));
    ASSERT_EQ(real.exit_code, kExitOk) << real.err;
    // The dry run gets another image, block size and bit rate than the real one, so anything it
    // did carry out would show in the dump or in the log.
    const ToolRun dry = run_tool(flash_args(
        kSample, sim.port(), {"--dry-run", "--new-bitrate", "250000", "--block", "512"}));
    EXPECT_EQ(dry.exit_code, kExitOk) << dry.err;
    EXPECT_EQ(dry.err, "");
    EXPECT_NE(dry.out.find("node 1 answered the check: "), std::string::npos) << dry.out;
    // The blocks start anew with each segment: 16684 bytes need 33 blocks of 512, 6000 need 12 and
    // 200 need one, which makes 46. Cutting the 22884 bytes in one go would give 45.
    EXPECT_NE(dry.out.find("plan: segment 1 of 3 at 0x08000000, 16684 bytes, blocks 1 to 33\n"
                           "plan: segment 2 of 3 at 0x08008000, 6000 bytes, blocks 34 to 45\n"
                           "plan: segment 3 of 3 at 0x0803FF00, 200 bytes, block 46\n"
                           "dry run: node 1 would be switched to 250000 bit/s, erased, written "
                           "22884 bytes in 46 blocks of up to 512 bytes, and started; the writes "
                           "take at least "),
              std::string::npos)
        << dry.out;
    EXPECT_NE(dry.out.find(" s at the limit of the CAN bus at 250000 bit/s ("), std::string::npos)
        << dry.out;
    EXPECT_TRUE(dry.out.ends_with("nothing was erased or written\n")) << dry.out;
    const std::string counters = sim.stop();
    // The comma belongs to the search, so that a count of 10 or more is not taken for 1.
    EXPECT_NE(counters.find("erases 1,"), std::string::npos) << counters;
    Bytes expected = in_flash(load(image));
    EXPECT_EQ(sim.dump(), expected);
    // The real run: one check, one erase, 3 blocks, the execute; the dry run one check more
    // and nothing else, not even the bit-rate switch.
    const auto codes = commands_in_log(log);
    // Maps are equal only if they have the same keys, so a command of any other code to node 1
    // fails this too.
    EXPECT_EQ(codes, (std::map<unsigned, std::size_t>{{4, 2}, {1, 1}, {2, 3}, {3, 131}, {6, 1}}));
}

TEST(DryRun, JsonEndsWithItsPlanAndTheLimitARealRunIsHeldTo) {
    // Physical timing makes the real run below take as long as the line and bus would need, which
    // its comparison with the estimate depends on.
    SimProcess sim = start_sim("dry-json", {"--physical"});
    const ToolRun dry =
        run_tool(flash_args(kSample, sim.port(), {"--dry-run", "--progress", "json"}));
    ASSERT_EQ(dry.exit_code, kExitOk) << dry.err;
    auto plan = last_json(dry.out);
    EXPECT_EQ(plan["phase"], "done");
    EXPECT_EQ(plan["result"], "ok");
    EXPECT_EQ(plan["dry_run"], "true");
    // With the default blocks of 1024 bytes the three segments need 17, 6 and 1.
    EXPECT_EQ(plan["blocks"], "24");
    EXPECT_EQ(plan["done"], "0");
    std::size_t plan_lines = 0;
    for (const std::string& line : lines_of(dry.out)) {
        auto fields = kova::flash::read_json_object(line);
        ASSERT_FALSE(fields.empty()) << line;
        EXPECT_NE(fields["phase"], "erase");
        EXPECT_NE(fields["phase"], "write");
        if (fields["phase"] == "plan") ++plan_lines;
    }
    EXPECT_EQ(plan_lines, 3u);
    const ToolRun real = run_tool(flash_args(kSample, sim.port(), {"--progress", "json"}));
    ASSERT_EQ(real.exit_code, kExitOk) << real.err;
    auto done = last_json(real.out);
    EXPECT_EQ(done["limit"], plan["limit"]);
    const double estimate = std::stod(plan["estimate"]);
    // Short last blocks cost more per byte than the limit's full ones; the writes at
    // physical timing cannot beat the estimate, which counts no stuff bits.
    EXPECT_GT(estimate, 22884 / std::stod(plan["limit"]));
    // Only a lower bound, so a slow or busy machine cannot fail it.
    EXPECT_GE(std::stod(done["seconds"]), 0.9 * estimate) << real.out;
}

TEST(DryRun, RefusesWhatARealRunWouldRefuseBeforeTheErase) {
    SimProcess sim = start_sim("dry-refused");
    // Four bytes at 0x08000000 fit, but the second address record moves the last byte to
    // 0x09000000, far past the end of the flash at 0x08040000.
    const std::string far = write_hex("dry-far.hex",
                                      ":020000040800F2\n:04000000DEADBEEFC4\n"
                                      ":020000040900F1\n:0100000011EE\n:00000001FF\n");
    const ToolRun misfit = run_tool(flash_args(far, sim.port(), {"--dry-run"}));
    EXPECT_EQ(misfit.exit_code, kExitNoFit) << misfit.err;
    // Naming node 2 also keeps flash_args from adding node 1. The short time-out without retries
    // keeps the wait for a silent node brief.
    const ToolRun absent = run_tool(flash_args(
        kSample, sim.port(), {"--dry-run", "--node", "2", "--timeout", "100", "--retries", "0"}));
    EXPECT_EQ(absent.exit_code, kExitNode) << absent.err;
    const std::string counters = sim.stop();
    EXPECT_NE(counters.find("erases 0,"), std::string::npos) << counters;
}

// "(1700000000.123456) COM3 00000014# T": the frame and its direction, or the frame alone.
std::vector<std::string> frames_of(const std::string& log, bool with_direction) {
    std::vector<std::string> frames;
    for (const std::string& line : lines_of(read_file(log))) {
        std::istringstream words(line);
        // The time and the port are read only to get past them, as they differ between the two
        // logs. The simulator's lines have no fourth word, which leaves the direction empty.
        std::string stamp, port, frame, direction;
        words >> stamp >> port >> frame >> direction;
        frames.push_back(with_direction ? frame + " " + direction : frame);
    }
    return frames;
}

TEST(Capture, HoldsEveryFrameBothWaysAsKovaSimSawThemOnItsBus) {
    const std::string dir = fresh_dir("capture");
    SimProcess sim(kSim, dir, {"--log", dir + "/bus.log"});
    const std::string capture = dir + "/capture.log";
    const ToolRun r = run_tool(flash_args(kSample, sim.port(), {"--capture", capture}));
    EXPECT_EQ(r.exit_code, kExitOk) << r.err;
    EXPECT_NE(r.out.find("opened " + sim.port() + " ("), std::string::npos) << r.out;
    sim.stop();
    EXPECT_EQ(sim.dump(), in_flash(load(kSample)));
    const auto captured = frames_of(capture, true);
    const auto on_bus = frames_of(dir + "/bus.log", false);
    // Equal counts are required before the loop, which walks both lists with one index and relies
    // on both holding the frames in the same order.
    ASSERT_EQ(captured.size(), on_bus.size());
    ASSERT_GT(captured.size(), 22884u / 8);  // the data frames alone
    for (std::size_t i = 0; i < captured.size(); ++i) {
        // Node 1's replies (codes 0E, 0F) came from the bus; all else the host sent.
        const unsigned long id = std::stoul(on_bus[i].substr(0, on_bus[i].find('#')), nullptr, 16);
        const bool reply = (id & 0x0F) >= 0x0E;
        ASSERT_EQ(captured[i], on_bus[i] + (reply ? " R" : " T")) << "line " << i + 1;
    }
    // python-can's own reader takes every line, with its direction; its player replays them.
    const std::string check =
        "import can, sys\n"
        "frames = list(can.LogReader(sys.argv[1]))\n"
        "assert all(f.is_extended_id and f.channel == sys.argv[2] for f in frames)\n"
        "print(len(frames), sum(f.is_rx for f in frames))\n";
    // The script also requires each frame's channel to be the port's path, then prints how many
    // frames it read and how many were received. Both numbers are compared with this test's own
    // count of lines and of " R" endings.
    const ToolRun read = run_tool({"/usr/bin/python3", "-c", check, capture, sim.port()});
    EXPECT_EQ(read.exit_code, 0) << read.err;
    std::size_t replies = 0;
    for (const std::string& frame : captured) replies += frame.ends_with(" R");
    EXPECT_EQ(read.out, std::to_string(captured.size()) + " " + std::to_string(replies) + "\n");
    // The virtual interface needs no CAN hardware, and without the timestamps the frames are sent
    // without the pauses of the recording.
    const ToolRun replay = run_tool({"/usr/bin/python3", "-m", "can.player", "-i", "virtual", "-c",
                                     "replay", "--ignore-timestamps", capture});
    EXPECT_EQ(replay.exit_code, 0) << replay.err;
}

TEST(Capture, AVanishingAdapterEndsTheRunAsWithoutIt) {
    const std::string dir = fresh_dir("capture-gone");
    SimProcess sim(kSim, dir, {"--physical"});
    const std::string capture = dir + "/capture.log";
    // A ToolProcess, because the test must act while the tool runs. At 115200 baud the image alone
    // takes about two seconds on the line, at ten bits a byte, which leaves time to kill the
    // simulator in the middle of the writes.
    kova::test::ToolProcess tool(flash_args(
        kSample, sim.port(), {"--capture", capture, "--baud", "115200", "--progress", "plain"}));
    ASSERT_TRUE(tool.wait_for_output("write:  2", 30000)) << tool.out() << tool.err();
    sim.kill_now();
    EXPECT_EQ(tool.finish(30000), kExitAdapter) << tool.err();
    EXPECT_NE(tool.err().find("stopped answering at block "), std::string::npos) << tool.err();
    // Read only after finish(), when the tool has ended and can add no more lines. The frames sent
    // before the adapter went must still be there.
    const auto captured = frames_of(capture, true);
    ASSERT_FALSE(captured.empty());
    EXPECT_EQ(captured.front(), "00000014# T");  // the check
}

TEST(Capture, FilesThatCannotBeWrittenAndGangRuns) {
    SimProcess sim = start_sim("capture-refused");
    struct Case {
        Args options;
        int exit_code;
        std::string message;
    };
    // The first two paths cannot be opened, and the run ends before any erase. /dev/full opens but
    // refuses what is written to it, so the node is flashed, the exit code stays 0 and the loss is
    // only reported.
    const Case cases[] = {
        {{"--capture", testing::TempDir()},
         kExitFailed,
         "kova-flash: cannot write the capture file " + testing::TempDir() + ": Is a directory\n"},
        {{"--capture", "/nonexistent/capture.log"},
         kExitFailed,
         "kova-flash: cannot write the capture file /nonexistent/capture.log: No such file or "
         "directory\n"},
        {{"--capture", "/dev/full"},
         kExitOk,
         "kova-flash: the capture file /dev/full is missing lines: No space left on device\n"},
    };
    for (const Case& c : cases) {
        const ToolRun r = run_tool(flash_args(kSample, sim.port(), c.options));
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        // The whole of standard error is compared, so the message must come once and alone,
        // however many lines the capture lost.
        EXPECT_EQ(r.err, c.message);
    }
    const std::string counters = sim.stop();
    EXPECT_NE(counters.find("erases 1,"), std::string::npos) << counters;  // /dev/full's run
    // Two ports would have to share one capture file, so the command line itself is refused, with
    // the exit code for wrong usage and not one for an adapter.
    const ToolRun gang =
        run_tool({kTool, "flash", kSample, "--port", "1001,1002", "--node", "1", "--capture", "x"});
    EXPECT_EQ(gang.exit_code, kExitUsage);
    EXPECT_NE(gang.err.find("--capture takes one port"), std::string::npos) << gang.err;
}

}  // namespace

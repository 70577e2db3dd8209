// The command line: bad lines give exit code 2 and one line on standard error that
// says what is wrong and where to look; good lines give the values they spell.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"

namespace {

using namespace kova::flash;

// Splits at whitespace with no quoting, so a test line cannot hold an argument with a space in it.
// An empty line gives an empty vector: a call with no arguments.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

ParseResult parse(const std::string& line, bool device_paths = true) {
    return parse_command_line(words(line), device_paths);
}

// Parses a line that must be good and hands back its command as T. The checks are EXPECT because
// gtest's fatal checks need a function returning void. After a failed parse the caller gets a
// default T, so its own checks still run instead of dereferencing an empty result; if the line
// gave another command, std::get throws and the test fails.
template <class T>
T command(const std::string& line) {
    const ParseResult r = parse(line);
    EXPECT_EQ(r.error, "") << line;
    EXPECT_TRUE(r.command && std::holds_alternative<T>(*r.command)) << line;
    return r.command ? std::get<T>(*r.command) : T{};
}

TEST(CommandLine, BadLinesSayWhatIsWrongOnOneLine) {
    struct Case {
        const char* line;
        // Without the leading "kova-flash: ", which the loop puts in front before it compares.
        const char* error;
    };
    // Many numbers sit one past a limit: node 65536, bitrate 1000001, timeout 600001, retries 101.
    // For --codes, seven or nine values, or 100, which is no byte, get the message about eight hex
    // bytes; 10 is a good byte (16) but above 0F, so it gets the one about 4 bits. The help named
    // at the end belongs to the deepest command recognised: config for gett, config get for a
    // missing ID.
    const Case cases[] = {
        {"", "name a command: list, flash, monitor, send, config; see 'kova-flash --help'"},
        {"flsh",
         "'flsh' is not a command; the commands are list, flash, monitor, send, config; "
         "see 'kova-flash --help'"},
        {"flash", "IMAGE is required; see 'kova-flash flash --help'"},
        {"flash a.hex", "--port is required (or --simulate); see 'kova-flash flash --help'"},
        {"flash a.hex --port 3", "--node is required; see 'kova-flash flash --help'"},
        {"flash a.hex --port 3 --node 65536",
         "--node 65536 is not a number from 0 to 65535 (0xFFFF); see 'kova-flash flash --help'"},
        {"flash a.hex --port 3 --node 0x1G",
         "--node 0x1G is not a number from 0 to 65535 (0xFFFF); see 'kova-flash flash --help'"},
        {"flash a.hex --port 3 --node -1",
         "--node -1 is not a number from 0 to 65535 (0xFFFF); see 'kova-flash flash --help'"},
        {"flash a.hex --port COMx --node 1",
         "--port COMx names no port; give a number, COMn or a device path such as /dev/ttyUSB0; "
         "see 'kova-flash flash --help'"},
        {"flash a.hex --port /dev/ttyUSB32 --node 1",
         "--port /dev/ttyUSB32 names no port; give a number, COMn or a device path such as "
         "/dev/ttyUSB0; see 'kova-flash flash --help'"},
        {"flash a.hex --port 0 --node 1",
         "--port 0 names no port; give a number, COMn or a device path such as /dev/ttyUSB0; "
         "see 'kova-flash flash --help'"},
        {"flash a.hex --port 3 --node 1 --block 0",
         "--block 0 is not a number from 1 to 1048576; see 'kova-flash flash --help'"},
        {"flash a.hex --port 3 --node 1 --bitrate 1000001",
         "--bitrate 1000001 is not a number from 1000 to 1000000; see 'kova-flash flash --help'"},
        {"flash a.hex --port 3 --node 1 --baud 0",
         "--baud 0 is not a number from 1 to 12000000; see 'kova-flash flash --help'"},
        {"flash a.hex --port 3 --node 1 --timeout 600001",
         "--timeout 600001 is not a number from 0 to 600000; see 'kova-flash flash --help'"},
        {"flash a.hex --port 3 --node 1 --retries 101",
         "--retries 101 is not a number from 0 to 100; see 'kova-flash flash --help'"},
        {"flash a.hex --port 3 --node 1 --address 0x100000000",
         "--address 0x100000000 is not a number from 0 to 4294967295 (0xFFFFFFFF); see "
         "'kova-flash flash --help'"},
        {"flash a.hex --port 3 --node 1 --codes 01,02,03,04,05,06,0E",
         "--codes takes eight hex bytes, such as 01,02,03,04,05,06,0E,0F; see 'kova-flash flash "
         "--help'"},
        {"flash a.hex --port 3 --node 1 --codes 01,02,03,04,05,06,0E,0F,10",
         "--codes takes eight hex bytes, such as 01,02,03,04,05,06,0E,0F; see 'kova-flash flash "
         "--help'"},
        {"flash a.hex --port 3 --node 1 --codes 01,02,03,04,05,06,0E,100",
         "--codes takes eight hex bytes, such as 01,02,03,04,05,06,0E,0F; see 'kova-flash flash "
         "--help'"},
        {"flash a.hex --port 3 --node 1 --codes 01,02,03,04,05,06,0E,10",
         "--codes must each be 00 to 0F: frames carry a code in 4 bits; see 'kova-flash flash "
         "--help'"},
        {"flash a.hex --port 3 --node 1 --progress fancy",
         "--progress takes bar, plain or json; see 'kova-flash flash --help'"},
        {"flash a.hex --port 3 --node 1 --format elf",
         "--format takes bin, hex or srec; see 'kova-flash flash --help'"},
        {"flash a.hex --port 3 --simulate",
         "--port and --simulate exclude each other; see 'kova-flash flash --help'"},
        {"flash a.hex --port 3 --node 1 --simulate-fail 2",
         "--simulate-fail needs --simulate; see 'kova-flash flash --help'"},
        {"flash a.hex --simulate --simulate-fail 0",
         "--simulate-fail 0 is not a number from 1 to 16777216; see 'kova-flash flash --help'"},
        {"flash a.hex --port 3 --node 1 --baud",
         "--baud needs a value; see 'kova-flash flash --help'"},
        {"flash a.hex --port 3 --node 1 --frobnicate",
         "the following argument was not expected: --frobnicate; see 'kova-flash flash --help'"},
        {"flash a.hex b.hex --port 3 --node 1",
         "the following argument was not expected: b.hex; see 'kova-flash flash --help'"},
        {"send --port 3", "FRAME is required; see 'kova-flash send --help'"},
        {"send 1234#00 --port 3",
         "FRAME 1234#00: the identifier needs 3 hex digits (standard) or 8 (extended); see "
         "'kova-flash send --help'"},
        {"send 800#00 --port 3",
         "FRAME 800#00: a standard identifier ends at 7FF; see 'kova-flash send --help'"},
        {"send 123#001122334455667788 --port 3",
         "FRAME 123#001122334455667788: a frame carries at most 8 data bytes; see 'kova-flash "
         "send --help'"},
        {"send 123##1 --port 3",
         "FRAME 123##1: CAN FD frames (##) are not supported; see 'kova-flash send --help'"},
        {"send 123#R9 --port 3",
         "FRAME 123#R9: a remote frame takes R or R0 to R8; see 'kova-flash send --help'"},
        {"monitor --port 3 --count 0",
         "--count 0 is not a number of at least 1; see 'kova-flash monitor --help'"},
        {"config --port 3", "name a command: get, set, list; see 'kova-flash config --help'"},
        {"config gett 1 --port 3",
         "'gett' is not a command; the commands are get, set, list; see 'kova-flash config "
         "--help'"},
        {"config get --port 3", "ID is required; see 'kova-flash config get --help'"},
        {"config set bitrate --port 3", "VALUE is required; see 'kova-flash config set --help'"},
        {"config set speed 5 --port 3",
         "ID speed is not a number from 0 to 4294967295 (0xFFFFFFFF); see 'kova-flash config set "
         "--help'"},
        {"list extra",
         "the following argument was not expected: extra; see 'kova-flash list --help'"},
    };
    for (const Case& c : cases) {
        const ParseResult r = parse(c.line);
        EXPECT_FALSE(r.command) << c.line;
        EXPECT_EQ(r.exit_code, kExitUsage) << c.line;
        EXPECT_EQ(r.error, std::string("kova-flash: ") + c.error) << c.line;
        // The comparison above would let a line break through if the table held the same one; this
        // check covers the table as well.
        EXPECT_EQ(r.error.find('\n'), std::string::npos) << c.line;
    }
}

TEST(CommandLine, HelpGoesToStandardOutputWithExitZero) {
    // None of these lines is complete: flash has no IMAGE or port, config set no ID or VALUE. Help
    // must win over missing arguments, or these would end in a usage error like the bad lines
    // above.
    for (const char* line : {"--help", "flash --help", "config set --help", "--help-all"}) {
        const ParseResult r = parse(line);
        EXPECT_FALSE(r.command) << line;
        EXPECT_EQ(r.exit_code, kExitOk) << line;
        EXPECT_EQ(r.error, "") << line;
        EXPECT_NE(r.output.find("Usage: kova-flash"), std::string::npos) << line;
    }
    EXPECT_NE(parse("flash --help").output.find("--retries"), std::string::npos);
}

TEST(CommandLine, FlashDefaultsAreTheReferenceBootloaders) {
    const FlashCommand c = command<FlashCommand>("flash app.hex --port COM5 --node 1");
    EXPECT_EQ(c.image.path, "app.hex");
    EXPECT_EQ(c.link.port, 5);
    EXPECT_EQ(c.link.baud, 115200u);
    EXPECT_EQ(c.link.bitrate, 500000u);
    EXPECT_EQ(c.link.timeout, 1000u);
    EXPECT_EQ(c.nodes, (std::vector<std::uint16_t>{1}));
    EXPECT_TRUE(c.size_check);
    // Options without a default stay unset, so leaving one out differs from giving zero:
    // --flash-base 0 still counts as given, as its clash with --no-size-check further down shows.
    EXPECT_FALSE(c.flash_base);
    EXPECT_TRUE(c.gang_ports.empty());
    EXPECT_FALSE(c.link.verbose);
    EXPECT_EQ(c.block, 1024u);
    EXPECT_EQ(c.retries, 2u);
    EXPECT_EQ(c.codes, (std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 0x0E, 0x0F}));
    EXPECT_EQ(c.erase_argument, 0u);
    EXPECT_TRUE(c.execute);
    EXPECT_FALSE(c.new_bitrate);
    EXPECT_FALSE(c.image.address);
}

// Where the defaults are tested above, the values here differ from them, so an option that is
// parsed but not stored fails: block 256 against 1024, retries 0 against 2, erase argument 0x4000
// against 0.
TEST(CommandLine, FlashValuesAsGiven) {
    const FlashCommand c = command<FlashCommand>(
        "flash app.bin --port /dev/ttyUSB1 --node 0x7F --address 0x08000000 --baud 921600 "
        "--bitrate 250000 --new-bitrate 1000000 --block 256 --codes 7,8,9,a,b,c,01,0x02 "
        "--timeout 50 --retries 0 --erase-arg 0x4000 --no-execute --progress json --format bin");
    EXPECT_EQ(c.link.port, 34);
    EXPECT_EQ(c.link.port_name, "/dev/ttyUSB1");
    EXPECT_EQ(c.nodes, (std::vector<std::uint16_t>{0x7F}));
    EXPECT_EQ(c.image.address, 0x08000000u);
    EXPECT_EQ(c.image.format, ImageFormat::kBinary);
    EXPECT_EQ(c.link.baud, 921600u);
    EXPECT_EQ(c.link.bitrate, 250000u);
    EXPECT_EQ(c.new_bitrate, 1000000u);
    EXPECT_EQ(c.block, 256u);
    // Codes are read as hex with or without 0x, and one digit will do: a gives 0x0A, 01 gives 1,
    // 0x02 gives 2.
    EXPECT_EQ(c.codes, (std::array<std::uint8_t, 8>{7, 8, 9, 0x0A, 0x0B, 0x0C, 1, 2}));
    EXPECT_EQ(c.link.timeout, 50u);
    EXPECT_EQ(c.retries, 0u);
    EXPECT_EQ(c.erase_argument, 0x4000u);
    EXPECT_FALSE(c.execute);
    EXPECT_EQ(c.progress, ProgressStyle::kJson);
}

TEST(CommandLine, PortForms) {
    struct Case {
        const char* port;
        std::int32_t number;
    };
    // A plain number and COMn give n, in capitals or not. Device names get ranges of their own:
    // ttyUSB1 and ttyUSB2 are 34 and 35 in the tests around this one, which puts ttyUSB0 at 33,
    // and ttyACM2 at 67 puts ttyACM0 at 65. That leaves room for ttyUSB0 to ttyUSB31; ttyUSB32
    // would come out as 65 too, and the table of bad lines has it refused.
    const Case cases[] = {{"3", 3},          {"COM3", 3},          {"com12", 12},
                          {"/dev/ttyS0", 1}, {"/dev/ttyACM2", 67}, {"/dev/pts/7", 1007}};
    for (const Case& c : cases) {
        EXPECT_EQ(command<SendCommand>(std::string("send 123#00 --port ") + c.port).link.port,
                  c.number)
            << c.port;
    }
    // Where ports are COMn only, a path is no port.
    EXPECT_FALSE(parse("send 123#00 --port /dev/ttyS0", false).command);
}

TEST(CommandLine, PortLinksAreFollowedToTheirDevice) {
    // Stands in for the file system, so the test needs no real links: one path leads to a known
    // device, one to a name that is no port, and other paths come back unchanged, as if they were
    // no links.
    const LinkResolver resolve = [](const std::string& path) {
        return path == "/dev/serial/by-id/usb-adapter" ? std::string("/dev/ttyUSB2")
               : path == "/dev/serial/by-id/gone"      ? std::string("/dev/ttyX9")
                                                       : path;
    };
    const ParseResult r = parse_command_line(
        words("send 123#00 --port /dev/serial/by-id/usb-adapter"), true, resolve);
    ASSERT_TRUE(r.command) << r.error;
    // The number is that of the target, ttyUSB2 (33 + 2); the link's own name has none.
    EXPECT_EQ(std::get<SendCommand>(*r.command).link.port, 35);
    EXPECT_EQ(
        parse_command_line(words("send 123#00 --port /dev/serial/by-id/gone"), true, resolve).error,
        "kova-flash: --port /dev/serial/by-id/gone leads to /dev/ttyX9, which names no "
        "port; give a number, COMn or a device path such as /dev/ttyUSB0; see 'kova-flash "
        "send --help'");
}

TEST(CommandLine, SeveralNodesAndSeveralPorts) {
    const FlashCommand c = command<FlashCommand>(
        "flash a.hex --port COM3,COM4 --port /dev/ttyUSB0 --node 1,2,0x10 --progress plain "
        "--flash-base 0x08000000 -v");
    EXPECT_EQ(c.nodes, (std::vector<std::uint16_t>{1, 2, 16}));
    EXPECT_EQ(c.gang_ports, (std::vector<std::string>{"COM3", "COM4", "/dev/ttyUSB0"}));
    // What is passed on for each board: the line without --port and --progress, spellings kept, so
    // 1,2,0x10 is not rewritten as 1,2,16.
    EXPECT_EQ(c.gang_args, words("flash a.hex --node 1,2,0x10 --flash-base 0x08000000 -v"));
    EXPECT_EQ(c.flash_base, 0x08000000u);
    EXPECT_TRUE(c.link.verbose);
    EXPECT_FALSE(command<FlashCommand>("flash a.hex --port 3 --node 1 --no-size-check").size_check);

    struct Case {
        const char* line;
        const char* error;
    };
    // Lists are checked item by item, and the message quotes the item at fault: x for 3,x, and
    // nothing at all for the empty item after a trailing comma, hence the two spaces after --node.
    // Ports are compared by number, not spelling, so 3 and COM3 are one port given twice. The loop
    // looks for these texts inside the error, so they may stop short of its end.
    const Case cases[] = {
        {"flash a.hex --port 3 --node 1,1", "--node 1,1 names node 1 twice"},
        {"flash a.hex --port 3 --node 1,", "--node  is not a number from 0 to 65535 (0xFFFF)"},
        {"flash a.hex --port 3,x --node 1", "--port x names no port"},
        {"send 123#00 --port 3,4", "--port takes one port here"},
        {"flash a.hex --port 3,/dev/ttyUSB0,COM3 --node 1", "--port COM3 is COM3, given already"},
        {"monitor --port 3 --filter 123", "--filter 123: give ID:MASK or ID~MASK in hex"},
        {"monitor --port 3 --filter 12G:7FF", "--filter 12G:7FF: the ID is not 1 to 8 hex digits"},
        {"flash a.hex --port 3 --node 1 --flash-base 0 --no-size-check",
         "--flash-base and --no-size-check exclude each other"},
    };
    for (const Case& k : cases) {
        const ParseResult r = parse(k.line);
        EXPECT_EQ(r.exit_code, kExitUsage) << k.line;
        EXPECT_NE(r.error.find(k.error), std::string::npos) << k.line << "\n" << r.error;
    }
}

// A parser that also takes options spelled with a slash would read /tmp/a.hex as one and then miss
// the image.
TEST(CommandLine, AbsolutePathsAreImagesNotOptions) {
    EXPECT_EQ(command<FlashCommand>("flash /tmp/a.hex --port 3 --node 1").image.path, "/tmp/a.hex");
}

// By C's rule for a leading 0, 010 would be 8 and the wrong node would be addressed. Hex needs its
// 0x.
TEST(CommandLine, LeadingZerosAreDecimalNotOctal) {
    EXPECT_EQ(command<FlashCommand>("flash a.hex --port 3 --node 010").nodes,
              (std::vector<std::uint16_t>{10}));
}

TEST(CommandLine, SimulateNeedsNoPortOrNodeAndRunsTheLineFast) {
    const FlashCommand c = command<FlashCommand>("flash sample.hex --simulate --simulate-fail 3:2");
    EXPECT_TRUE(c.link.simulate);
    // With --simulate and no --node, node 1 is filled in; on a real port the same omission is an
    // error.
    EXPECT_EQ(c.nodes, (std::vector<std::uint16_t>{1}));
    EXPECT_EQ(c.link.baud, kSimulatedBaud);
    EXPECT_EQ(c.sim.fail_block, 3u);
    EXPECT_EQ(c.sim.fail_times, 2u);
    // 115200 is also the default on a real port, so the parser has to know whether --baud was
    // given. Comparing the value with that default would wrongly put kSimulatedBaud here.
    EXPECT_EQ(command<FlashCommand>("flash s.hex --simulate --baud 115200").link.baud, 115200u);
}

TEST(CommandLine, OtherCommands) {
    EXPECT_TRUE(std::holds_alternative<ListCommand>(*parse("list").command));

    const MonitorCommand m = command<MonitorCommand>("monitor --port 2 -n 5 --bitrate 125000");
    EXPECT_EQ(m.count, 5u);
    EXPECT_EQ(m.link.bitrate, 125000u);
    // Without --bitrate, monitor leaves it unset where flash fills in 500000, so code that reads
    // link.bitrate has to handle both.
    EXPECT_FALSE(command<MonitorCommand>("monitor --port 2").link.bitrate);
    // A repeated --filter adds to the list, both separators (: and ~) are taken, and a mask of 0
    // is allowed.
    EXPECT_EQ(
        command<MonitorCommand>("monitor --port 2 --filter 123:7FF --filter 1~0").filters.size(),
        2u);

    // Eight hex digits make an extended identifier (Format 1). The dot separates data bytes and is
    // not counted, so DE.AD is two bytes.
    const SendCommand s = command<SendCommand>("send 12345678#DE.AD --port 2");
    EXPECT_EQ(s.frame.ID, 0x12345678u);
    EXPECT_EQ(s.frame.Format, 1);
    EXPECT_EQ(s.frame.DataLen, 2);

    const ConfigCommand get = command<ConfigCommand>("config get bitrate --port 2");
    // A setting can be given by name, as here, or by number, as in the set below. An unknown name,
    // such as speed in the bad lines, is reported as a bad number.
    EXPECT_EQ(get.id, KOVA_CFG_BITRATE);
    EXPECT_FALSE(get.value);
    const ConfigCommand set = command<ConfigCommand>("config set 0x1FFFEA0 0x12 --port 2");
    EXPECT_EQ(set.id, 0x1FFFEA0u);
    EXPECT_EQ(set.value, 0x12u);
}

TEST(CommandLine, RecordSerialAndIdentityRefusals) {
    struct Case {
        const char* line;
        bool device_paths;
        const char* error;  // before "; see 'kova-flash flash --help'"
    };
    const std::string base = "flash a.hex --node 1 ";
    // Each further board takes the next number, so the last one must fit too: 998 for 3 boards
    // ends at 1000, past the 999 that ascii:3 holds, and 0xFFFFFFFF for 2 boards needs 4294967296.
    // A first number that is too large by itself gets the plain range message instead. The place
    // must fit as well: 4 bytes from 0xFFFFFFFE would end at 0x100000001.
    const Case cases[] = {
        {"--port 3 --serial 5", true, "--serial-at, --serial and --serial-format go together"},
        {"--port 3 --serial-over-data", true,
         "--serial-at, --serial and --serial-format go together"},
        {"--port 3 --serial-at 0x100 --serial 5", true,
         "--serial-at, --serial and --serial-format go together"},
        {"--port 3 --serial-at 0x100 --serial 5 --serial-format u16le", true,
         "--serial-format u16le is not u32le, u32be or ascii:WIDTH (WIDTH 1 to 20)"},
        {"--port 3 --serial-at 0x100 --serial 1000 --serial-format ascii:3", true,
         "--serial 1000 is not a number from 0 to 999"},
        {"--port 3 --serial-at 0x100 --serial 4294967296 --serial-format u32be", true,
         "--serial 4294967296 is not a number from 0 to 4294967295 (0xFFFFFFFF)"},
        {"--port 3,4,5 --serial-at 0x100 --serial 998 --serial-format ascii:3", true,
         "--serial 998 for 3 boards passes 999, the largest ascii:3 holds"},
        {"--port 3,4 --serial-at 0 --serial 0xFFFFFFFF --serial-format u32le", true,
         "--serial 0xFFFFFFFF for 2 boards passes 4294967295, the largest u32le holds"},
        {"--port 3 --serial-at 0xFFFFFFFE --serial 1 --serial-format u32le", true,
         "--serial-at 0xFFFFFFFE: the number's 4 bytes pass the end of memory"},
        {"--port 3 --station s1", true,
         "--station, --operator and --dut go into a record: give --record"},
        {"--port 3 --dut B7", true,
         "--station, --operator and --dut go into a record: give --record"},
        {"--port path:pci-0:1 ", false,
         "--port path:pci-0:1: by-path names are Linux's (/dev/serial/by-path); give COMn or "
         "usb:SERIAL here"},
        {"--port usb:A1,3,usb:A1", true, "--port usb:A1 is given twice"},
        {"--port usb:A1,usb:B2", true, ""},  // found when the ports open, not here
    };
    for (const Case& c : cases) {
        const ParseResult r = parse(base + c.line, c.device_paths);
        // An empty error marks a line that must be accepted, so the prefix and the help hint are
        // left off; with them the comparison could not hold.
        const std::string want =
            *c.error ? "kova-flash: " + std::string(c.error) + "; see 'kova-flash flash --help'"
                     : "";
        EXPECT_EQ(r.error, want) << c.line;
    }
    // Kept out of the table because base already names a.hex, while this case needs - as the
    // image.
    EXPECT_EQ(parse("flash - --port 3 --node 1 --record r.jsonl").error,
              "kova-flash: --record needs an image file: a record names the file and its SHA-256, "
              "which standard input does not have; see 'kova-flash flash --help'");
}

TEST(CommandLine, RecordSerialAndIdentityAsGiven) {
    const auto c = command<FlashCommand>(
        "flash a.hex --node 1 --port usb:A1,COM4,path:pci-0:2 --record r.jsonl --station s1 "
        "--operator ann --dut B7 --serial-at 0x0803F000 --serial 100 --serial-format ascii:6 "
        "--serial-over-data");
    // Names with usb: or path: are not looked up while parsing, so the port number stays 0 and
    // by_identity says that port_name is what counts.
    EXPECT_TRUE(c.link.by_identity);
    EXPECT_EQ(c.link.port, 0);
    // With several ports, link describes the first; the whole list is in gang_ports.
    EXPECT_EQ(c.link.port_name, "usb:A1");
    EXPECT_EQ(c.gang_ports, (std::vector<std::string>{"usb:A1", "COM4", "path:pci-0:2"}));
    EXPECT_EQ(c.record.file, "r.jsonl");
    EXPECT_EQ(c.record.station, "s1");
    EXPECT_EQ(c.record.operator_name, "ann");
    EXPECT_EQ(c.record.dut, "B7");
    ASSERT_TRUE(c.serial);
    EXPECT_EQ(c.serial->address, 0x0803F000u);
    EXPECT_EQ(c.serial->first, 100u);
    EXPECT_EQ(c.serial->format, SerialFormat::kAscii);
    // The width is the number after the colon in ascii:6. By the rule that ascii:3 ends at 999,
    // this field ends at 999999.
    EXPECT_EQ(c.serial->width, 6u);
    EXPECT_TRUE(c.serial->over_data);
    // Each board gets its own number from the parent, so the first is not passed on.
    const auto& args = c.gang_args;
    // std::find compares whole words, so --serial-at and --serial-format do not count as --serial.
    EXPECT_EQ(std::find(args.begin(), args.end(), "--serial"), args.end());
    EXPECT_NE(std::find(args.begin(), args.end(), "--serial-at"), args.end());
    EXPECT_NE(std::find(args.begin(), args.end(), "--record"), args.end());
    const auto plain = command<FlashCommand>("flash a.hex --node 1 --port 3");
    EXPECT_FALSE(plain.serial);
    EXPECT_EQ(plain.record.file, "");
    EXPECT_FALSE(plain.link.by_identity);
}

}  // namespace

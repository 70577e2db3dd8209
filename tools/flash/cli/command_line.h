// The command line of kova-flash, turned into one command with checked values.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "can/frame_filter.h"
#include "image/image_file.h"
#include "image/serial_patch.h"
#include "kova.h"
#include "progress/progress.h"
#include "update/exit_code.h"

namespace kova::flash {

// The reference bootloader's codes: Erase, WriteInfo, WriteData, Check, SetBaudRate,
// Execute, ReplyOk, ReplyFail.
constexpr std::array<std::uint8_t, 8> kDefaultCodes = {0x01, 0x02, 0x03, 0x04,
                                                       0x05, 0x06, 0x0E, 0x0F};

// The virtual line of --simulate runs this fast unless --baud says otherwise.
constexpr std::uint32_t kSimulatedBaud = 2000000;

struct LinkOptions {
    std::int32_t port = 0;     // 0 with simulate
    std::string port_name;     // as given, for messages
    bool by_identity = false;  // port_name is usb:SERIAL or path:NAME, found at the open
    std::uint32_t baud = 115200;
    std::optional<std::uint32_t> bitrate;  // the adapter's CAN bit rate, when to be set
    std::uint32_t timeout = 1000;          // reply wait in ms
    bool simulate = false;
    bool verbose = false;  // show the library's own lines on standard error
    std::string capture;   // file for the frames on the line, both ways; empty: none
};

// What the virtual node is told to do wrong.
struct SimulateOptions {
    std::size_t fail_block = 0;  // from 1; 0: no failure
    unsigned fail_times = 1;     // how many writes of that block fail
};

struct ListCommand {
    bool json = false;  // one JSON object a port, for programs
};

// Where --record appends each board's record, and who and what it names.
struct RecordOptions {
    std::string file;  // empty: no record
    std::optional<std::string> station, operator_name, dut;
};

struct FlashCommand {
    LinkOptions link;
    // More than one: a board on each, flashed at once by one child process per port;
    // gang_args is then the command line to give each, without --port and --progress.
    std::vector<std::string> gang_ports;
    std::vector<std::string> gang_args;
    ImageSource image;
    std::string image_sha256;  // a gang's child: the bytes its parent checked, else empty
    std::vector<std::uint16_t> nodes = {1};   // flashed in turn
    std::optional<std::uint32_t> flash_base;  // for the full check of the image's span
    bool size_check = true;
    std::uint32_t block = 1024;
    std::optional<std::uint32_t> new_bitrate;
    std::array<std::uint8_t, 8> codes = kDefaultCodes;
    std::uint32_t erase_argument = 0;
    std::uint32_t erase_timeout = 10000;
    unsigned retries = 2;
    bool execute = true;
    bool keep_going = false;  // past a node that fails, to the next
    std::uint32_t execute_argument = 0;
    ProgressStyle progress = ProgressStyle::kAuto;
    SimulateOptions sim;
    bool dry_run = false;  // check image and node, show the plan; erase and write nothing
    RecordOptions record;
    std::optional<SerialOptions> serial;  // first holds a gang's first board's number
};

struct MonitorCommand {
    LinkOptions link;
    std::uint64_t count = 0;           // frames to print before stopping; 0: until Ctrl-C
    std::vector<FrameFilter> filters;  // none: every frame
};

struct SendCommand {
    LinkOptions link;
    CANMessage frame{};
};

struct ConfigCommand {
    LinkOptions link;
    std::uint32_t id = 0;
    std::optional<std::uint64_t> value;  // set when writing
    bool hex = false;                    // the value was given in hex, and is shown so
    bool list = false;                   // config list: the known identifiers, no adapter
};

using Command = std::variant<ListCommand, FlashCommand, MonitorCommand, SendCommand, ConfigCommand>;

struct ParseResult {
    std::optional<Command> command;  // the work to do, if any
    int exit_code = kExitOk;         // when there is none: 0 after --help, else kExitUsage
    std::string output;              // help text for standard output
    std::string error;               // the one line for standard error
};

// The device a path leads to, its links followed; the path itself when it leads nowhere.
using LinkResolver = std::function<std::string(const std::string& path)>;

// device_paths: whether --port takes device paths on this system, which resolve follows.
ParseResult parse_command_line(const std::vector<std::string>& args, bool device_paths,
                               const LinkResolver& resolve = {});

}  // namespace kova::flash

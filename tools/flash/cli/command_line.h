// The command line of kova-flash, turned into one command with checked values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "flash/progress.h"
#include "image/image_file.h"
#include "kova.h"

namespace kova::flash {

// Exit codes; docs/kova-flash.md lists them for scripts.
enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1,   // anything not named below
    kExitUsage = 2,    // the command line is wrong
    kExitImage = 3,    // the image file is not valid: nothing was sent
    kExitAdapter = 4,  // the port does not open or the adapter does not answer
    kExitNode = 5,     // the node does not answer, or answers with its failure code
    kExitWrite = 6,    // a block failed after every retry
    kExitVerify = 7,   // the virtual node's flash differs from the image
    kExitInterrupted = 130,
};

// The reference bootloader's codes: Erase, WriteInfo, WriteData, Check, SetBaudRate,
// Execute, ReplyOk, ReplyFail.
constexpr std::array<std::uint8_t, 8> kDefaultCodes = {0x01, 0x02, 0x03, 0x04,
                                                       0x05, 0x06, 0x0E, 0x0F};

// The virtual line of --simulate runs this fast unless --baud says otherwise.
constexpr std::uint32_t kSimulatedBaud = 2000000;

struct LinkOptions {
    std::int32_t port = 0;  // 0 with simulate
    std::string port_name;  // as given, for messages
    std::uint32_t baud = 115200;
    std::optional<std::uint32_t> bitrate;  // the adapter's CAN bit rate, when to be set
    std::uint32_t timeout = 1000;          // reply wait in ms
    bool simulate = false;
};

// What the virtual node is told to do wrong.
struct SimulateOptions {
    std::size_t fail_block = 0;  // from 1; 0: no failure
    unsigned fail_times = 1;     // how many writes of that block fail
};

struct ListCommand {};

struct FlashCommand {
    LinkOptions link;
    ImageSource image;
    std::uint16_t node = 1;
    std::uint32_t block = 1024;
    std::optional<std::uint32_t> new_bitrate;
    std::array<std::uint8_t, 8> codes = kDefaultCodes;
    std::uint32_t erase_argument = 0;
    std::uint32_t erase_timeout = 10000;
    unsigned retries = 2;
    bool execute = true;
    std::uint32_t execute_argument = 0;
    ProgressStyle progress = ProgressStyle::kAuto;
    SimulateOptions sim;
};

struct MonitorCommand {
    LinkOptions link;
    std::uint64_t count = 0;  // frames to print before stopping; 0: until Ctrl-C
};

struct SendCommand {
    LinkOptions link;
    CANMessage frame{};
};

struct ConfigCommand {
    LinkOptions link;
    std::uint32_t id = 0;
    std::optional<std::uint64_t> value;  // set when writing
};

using Command = std::variant<ListCommand, FlashCommand, MonitorCommand, SendCommand, ConfigCommand>;

struct ParseResult {
    std::optional<Command> command;  // the work to do, if any
    int exit_code = kExitOk;         // when there is none: 0 after --help, else kExitUsage
    std::string output;              // help text for standard output
    std::string error;               // the one line for standard error
};

// device_paths: whether --port takes device paths on this system.
ParseResult parse_command_line(const std::vector<std::string>& args, bool device_paths);

}  // namespace kova::flash

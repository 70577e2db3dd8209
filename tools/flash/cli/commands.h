// The commands kova-flash runs, each with its checked values, as the command line
// gives them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "can/frame_filter.h"
#include "cli/link_options.h"
#include "cli/simulate_options.h"
#include "image/image_file.h"
#include "image/serial_patch.h"
#include "kova.h"
#include "progress/progress.h"
#include "tables/command_codes.h"

namespace kova::flash {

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
    std::array<std::uint8_t, 8> codes = tables::kReferenceCodes;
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

}  // namespace kova::flash

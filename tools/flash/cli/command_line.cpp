#include "cli/command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <variant>

#include "can/frame_filter.h"
#include "cli/port_identity.h"
#include "common/can_text.h"
#include "common/format.h"
#include "common/numbers.h"
#include "common/port_arg.h"
#include "tables/config_table.h"

namespace kova::flash {
namespace {

// A value on the command line that is wrong; what() is the whole reason.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "65535 (0xFFFF)" for limits that are all ones, as addresses and identifiers are.
std::string limit_text(std::uint64_t max) {
    std::string text = std::to_string(max);
    if (max > 0xFF && (max & (max + 1)) == 0) {
        char hex[24];
        std::snprintf(hex, sizeof hex, " (0x%llX)", static_cast<unsigned long long>(max));
        text += hex;
    }
    return text;
}

std::uint64_t number(const std::string& option, const std::string& text, std::uint64_t min,
                     std::uint64_t max) {
    const auto value = common::parse_number(text, max);
    if (!value || *value < min) {
        throw UsageError(option + " " + text + " is not a number " +
                         (max == UINT64_MAX
                              ? "of at least " + std::to_string(min)
                              : "from " + std::to_string(min) + " to " + limit_text(max)));
    }
    return *value;
}

std::uint32_t u32(const std::string& option, const std::string& text, std::uint64_t min,
                  std::uint64_t max) {
    return static_cast<std::uint32_t>(number(option, text, min, max));
}

const std::string kCodesUsage =
    "--codes takes eight hex bytes, such as " + common::code_list(tables::kReferenceCodes);

std::array<std::uint8_t, 8> codes_of(const std::string& text) {
    std::string spaced = text;
    std::replace(spaced.begin(), spaced.end(), ',', ' ');
    std::istringstream words(spaced);
    std::array<std::uint8_t, 8> codes{};
    std::size_t n = 0;
    for (std::string word; words >> word; ++n) {
        if (word.starts_with("0x") || word.starts_with("0X")) word.erase(0, 2);
        const auto value =
            word.size() <= 2 ? common::parse_number("0x" + word, 0xFF) : std::nullopt;
        if (!value || n == 8) throw UsageError(kCodesUsage);
        codes[n] = static_cast<std::uint8_t>(*value);
    }
    if (n != 8) throw UsageError(kCodesUsage);
    // A frame's identifier carries a code in 4 bits: a larger one is never answered.
    if (std::any_of(codes.begin(), codes.end(), [](std::uint8_t c) { return c > 0x0F; })) {
        throw UsageError("--codes must each be 00 to 0F: frames carry a code in 4 bits");
    }
    // A node takes the first command of a repeated code and a reply is told by its code
    // alone: with two alike, the node is erased and then no block can be written.
    for (std::size_t i = 0; i < codes.size(); ++i) {
        for (std::size_t j = i + 1; j < codes.size(); ++j) {
            if (codes[i] == codes[j]) {
                throw UsageError("--codes " + text + " gives the code " +
                                 common::hex_byte(codes[i]) + " twice (places " +
                                 std::to_string(i + 1) + " and " + std::to_string(j + 1) +
                                 "): the eight must differ");
            }
        }
    }
    return codes;
}

ProgressStyle progress_of(const std::string& text) {
    if (text == "bar") return ProgressStyle::kBar;
    if (text == "plain") return ProgressStyle::kPlain;
    if (text == "json") return ProgressStyle::kJson;
    throw UsageError("--progress takes bar, plain or json");
}

ImageFormat format_of(const std::string& text) {
    if (const auto format = image_format_named(text)) return *format;
    throw UsageError("--format takes " + image_format_names());
}

SimulateOptions fail_of(const std::string& text) {
    const std::size_t colon = text.find(':');
    SimulateOptions sim;
    sim.fail_block = number("--simulate-fail", text.substr(0, colon), 1, 1u << 24);
    if (colon != std::string::npos) {
        sim.fail_times = u32("--simulate-fail", text.substr(colon + 1), 1, 1000);
    }
    return sim;
}

// The options every command that opens the adapter shares, as given.
struct LinkText {
    std::vector<std::string> ports;
    std::string baud;
    std::string bitrate;
    std::string timeout = "1000";
    bool simulate = false;
    bool verbose = false;

    void attach(CLI::App& app, const std::string& bitrate_help, bool gang = false) {
        app.add_option("--port", ports,
                       gang ? "adapter port: a number, COMn, or a device path; several "
                              "(COM3,COM4 or repeated) flash a board on each at once"
                            : "adapter port: a number, COMn, or a device path")
            ->delimiter(',')
            ->type_name("PORT");
        app.add_option("--baud", baud, "serial line speed (default 115200; 2000000 simulated)")
            ->type_name("BAUD");
        if (!bitrate_help.empty())
            app.add_option("--bitrate", bitrate, bitrate_help)->type_name("BIT/S");
        app.add_option("--timeout", timeout, "reply wait in ms")
            ->capture_default_str()
            ->type_name("MS");
        app.add_flag("--simulate", simulate,
                     "run against a virtual adapter with a virtual node (Linux)");
        app.add_flag("-v,--verbose", verbose, "show the library's own lines on standard error");
    }

    LinkOptions convert(bool device_paths, const LinkResolver& resolve, bool gang = false) const {
        LinkOptions link;
        link.simulate = simulate;
        link.verbose = verbose;
        link.baud =
            baud.empty() ? (simulate ? kSimulatedBaud : 115200) : u32("--baud", baud, 1, 12000000);
        link.timeout = u32("--timeout", timeout, 0, 600000);
        if (!bitrate.empty()) link.bitrate = u32("--bitrate", bitrate, 1000, 1000000);
        if (simulate && !ports.empty())
            throw UsageError("--port and --simulate exclude each other");
        if (!simulate && ports.empty()) throw UsageError("--port is required (or --simulate)");
        if (ports.size() > 1 && !gang) throw UsageError("--port takes one port here");
        std::vector<std::int32_t> numbers;
        std::vector<std::string> identities;
        for (const std::string& port : ports) {
            if (is_port_identity(port)) {
                identities.push_back(identity(port, identities, device_paths));
                continue;
            }
            const std::int32_t number = port_number(port, device_paths, resolve);
            // Two flashers on one adapter would each take the other's replies.
            if (std::find(numbers.begin(), numbers.end(), number) != numbers.end()) {
                throw UsageError("--port " + port + " is COM" + std::to_string(number) +
                                 ", given already");
            }
            numbers.push_back(number);
        }
        if (!ports.empty()) {
            link.by_identity = is_port_identity(ports.front());
            link.port = link.by_identity ? 0 : numbers.front();
            link.port_name = ports.front();
        }
        return link;
    }

    // An adapter named by its identity is looked up when the port opens.
    static std::string identity(const std::string& port, const std::vector<std::string>& given,
                                bool device_paths) {
        if (port.starts_with("path:") && !device_paths) {
            throw UsageError("--port " + port +
                             ": by-path names are Linux's (/dev/serial/by-path); give COMn or "
                             "usb:SERIAL here");
        }
        if (std::find(given.begin(), given.end(), port) != given.end()) {
            throw UsageError("--port " + port + " is given twice");
        }
        return port;
    }

    static std::int32_t port_number(const std::string& port, bool device_paths,
                                    const LinkResolver& resolve) {
        const bool link = device_paths && resolve && port.starts_with("/");
        const std::string device = link ? resolve(port) : port;
        const auto number = common::parse_port(device, device_paths);
        if (number) return *number;
        throw UsageError("--port " + port +
                         (device != port ? " leads to " + device + ", which" : "") +
                         " names no port; give a number, COMn" +
                         (device_paths ? " or a device path such as /dev/ttyUSB0" : ""));
    }
};

// The command line without the options named, for a child that gets its own.
std::vector<std::string> without_options(const std::vector<std::string>& args,
                                         std::initializer_list<std::string_view> names) {
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        bool dropped = false;
        for (std::string_view name : names) {
            if (args[i] == name) {
                ++i;  // and its value
                dropped = true;
            } else if (args[i].starts_with(std::string(name) + "=")) {
                dropped = true;
            }
        }
        if (!dropped) rest.push_back(args[i]);
    }
    return rest;
}

std::vector<std::uint16_t> nodes_of(const std::string& text) {
    std::vector<std::uint16_t> nodes;
    std::size_t begin = 0;
    for (std::size_t end; begin <= text.size(); begin = end + 1) {
        end = std::min(text.find(',', begin), text.size());
        const auto node =
            static_cast<std::uint16_t>(u32("--node", text.substr(begin, end - begin), 0, 0xFFFF));
        if (std::find(nodes.begin(), nodes.end(), node) != nodes.end()) {
            throw UsageError("--node " + text + " names node " + std::to_string(node) + " twice");
        }
        nodes.push_back(node);
    }
    return nodes;
}

struct FlashText {
    LinkText link;
    std::string image, node, address, format, new_bitrate, codes, erase_arg, execute_arg;
    std::string block = "1024", erase_timeout = "10000", retries = "2", progress, fail;
    std::string flash_base, capture, image_sha256;
    std::string record, station, operator_name, dut, serial_at, serial, serial_format;
    bool no_execute = false, no_size_check = false, dry_run = false, keep_going = false,
         serial_over_data = false;

    void attach(CLI::App& app) {
        link.attach(app, "the CAN bit rate (default 500000)", true);
        app.add_option("IMAGE", image,
                       "Intel HEX, Motorola S-record, ELF executable or raw binary; - reads "
                       "it from standard input")
            ->required()
            ->type_name("FILE");
        for (const FlashOption& o : options()) o.attach(app, *this);
    }

    // The options after IMAGE, in the order the help shows them: a text with the name
    // of its value (and its default where it has one), or a flag.
    struct FlashOption {
        const char* name;
        std::variant<std::string FlashText::*, bool FlashText::*> field;
        std::string help;
        const char* type = "";  // "": a flag, or an option for programs only
        bool shows_default = false;

        void attach(CLI::App& app, FlashText& text) const {
            if (const auto flag = std::get_if<bool FlashText::*>(&field)) {
                app.add_flag(name, text.**flag, help);
                return;
            }
            CLI::Option* option = app.add_option(name, text.*std::get<0>(field), help);
            if (*type == '\0') {
                option->group("");  // left out of the help
            } else {
                option->type_name(type);
            }
            if (shows_default) option->capture_default_str();
        }
    };

    static const std::vector<FlashOption>& options() {
        using T = FlashText;
        static const std::vector<FlashOption> rows = {
            {"--node", &T::node,
             "node address, 0 to 0xFFFF, or several (1,2,5) flashed in turn (required without "
             "--simulate)",
             "ADDR[,ADDR...]"},
            {"--flash-base", &T::flash_base,
             "the node's flash base address: the image must lie in the flash size that the "
             "check reports from there",
             "ADDR"},
            {"--no-size-check", &T::no_size_check,
             "do not check the image against the size in the node's check reply"},
            {"--address", &T::address, "load address of a raw binary image", "ADDR"},
            {"--format", &T::format, image_format_names() + " (default: by name and content)",
             "FORMAT"},
            {"--new-bitrate", &T::new_bitrate, "switch node and adapter to this bit rate", "BIT/S"},
            {"--block", &T::block, "bytes per write", "BYTES", true},
            {"--codes", &T::codes,
             "the bootloader's eight codes, hex (" + common::code_list(tables::kReferenceCodes) +
                 ")",
             "CODES"},
            {"--erase-arg", &T::erase_arg, "erase argument (default 0: whole flash)", "N"},
            {"--erase-timeout", &T::erase_timeout, "erase reply wait in ms", "MS", true},
            {"--retries", &T::retries, "extra tries for a failed block", "N", true},
            {"--execute-arg", &T::execute_arg, "argument of the execute command (default 0)", "N"},
            {"--no-execute", &T::no_execute, "leave the node in its bootloader"},
            {"--keep-going", &T::keep_going,
             "with several nodes: go on with the next when one fails"},
            {"--progress", &T::progress, "bar, plain or json (default: bar on a terminal)",
             "STYLE"},
            {"--capture", &T::capture,
             "write every frame on the line, both ways, to FILE as candump log lines (Linux)",
             "FILE"},
            {"--dry-run", &T::dry_run,
             "check the image and the node, then show the plan and its time; erase and write "
             "nothing"},
            // From a gang's parent to each child; not for people.
            {"--image-sha256", &T::image_sha256, ""},
            {"--record", &T::record,
             "append one JSON line per board and node to FILE, under a lock", "FILE"},
            {"--station", &T::station, "the station's name, for the record", "NAME"},
            {"--operator", &T::operator_name, "the operator's name, for the record", "NAME"},
            {"--dut", &T::dut, "the board's own id (a scanned label), for the record", "ID"},
            {"--serial-at", &T::serial_at, "write a serial number into the image here", "ADDR"},
            {"--serial", &T::serial,
             "the serial number; a gang's boards get N, N+1, ... in --port order", "N"},
            {"--serial-format", &T::serial_format,
             "u32le, u32be, or ascii:WIDTH (decimal, zero-padded)", "FORMAT"},
            {"--serial-over-data", &T::serial_over_data,
             "let the serial number replace bytes the image carries"},
            {"--simulate-fail", &T::fail, "with --simulate: fail block N (from 1) TIMES times",
             "N[:TIMES]"},
        };
        return rows;
    }

    RecordOptions record_options() const {
        const auto given = [](const std::string& text) {
            return text.empty() ? std::nullopt : std::optional<std::string>(text);
        };
        if (record.empty() && (!station.empty() || !operator_name.empty() || !dut.empty())) {
            throw UsageError("--station, --operator and --dut go into a record: give --record");
        }
        return {record, given(station), given(operator_name), given(dut)};
    }

    // boards: how many numbers a gang hands out from the first.
    std::optional<SerialOptions> serial_options(std::size_t boards) const {
        const bool any = !serial_at.empty() || !serial.empty() || !serial_format.empty();
        if (!any && !serial_over_data) return std::nullopt;
        if (serial_at.empty() || serial.empty() || serial_format.empty()) {
            throw UsageError("--serial-at, --serial and --serial-format go together");
        }
        auto options = parse_serial_format(serial_format);
        if (!options) {
            throw UsageError("--serial-format " + serial_format +
                             " is not u32le, u32be or ascii:WIDTH (WIDTH 1 to 20)");
        }
        options->address = u32("--serial-at", serial_at, 0, 0xFFFFFFFF);
        if (std::uint64_t{options->address} + options->width > 0x100000000ull) {
            throw UsageError("--serial-at " + serial_at + ": the number's " +
                             std::to_string(options->width) + " bytes pass the end of memory");
        }
        const std::uint64_t limit = serial_limit(*options);
        options->first = number("--serial", serial, 0, limit);
        if (limit - options->first < boards - 1) {
            throw UsageError("--serial " + serial + " for " + std::to_string(boards) +
                             " boards passes " + std::to_string(limit) + ", the largest " +
                             serial_format + " holds");
        }
        options->over_data = serial_over_data;
        return options;
    }

    FlashCommand convert(bool device_paths, const LinkResolver& resolve,
                         const std::vector<std::string>& args) const {
        FlashCommand c;
        c.link = link.convert(device_paths, resolve, true);
        c.record = record_options();
        c.serial = serial_options(std::max<std::size_t>(link.ports.size(), 1));
        if (link.ports.size() > 1) {
            c.gang_ports = link.ports;
            c.gang_args = without_options(args, {"--port", "--progress", "--serial"});
        }
        c.link.bitrate = link.bitrate.empty() ? 500000 : *c.link.bitrate;
        c.image.path = image;
        if (image == "-" && !c.record.file.empty()) {
            throw UsageError(
                "--record needs an image file: a record names the file and its "
                "SHA-256, which standard input does not have");
        }
        c.image_sha256 = image_sha256;
        if (!format.empty()) c.image.format = format_of(format);
        if (!address.empty()) c.image.address = u32("--address", address, 0, 0xFFFFFFFF);
        if (node.empty() && !c.link.simulate) throw UsageError("--node is required");
        if (!node.empty()) c.nodes = nodes_of(node);
        if (!flash_base.empty()) c.flash_base = u32("--flash-base", flash_base, 0, 0xFFFFFFFF);
        c.size_check = !no_size_check;
        if (no_size_check && c.flash_base) {
            throw UsageError("--flash-base and --no-size-check exclude each other");
        }
        if (!new_bitrate.empty()) c.new_bitrate = u32("--new-bitrate", new_bitrate, 1000, 1000000);
        c.block = u32("--block", block, 1, 1u << 20);
        if (!codes.empty()) c.codes = codes_of(codes);
        if (!erase_arg.empty()) c.erase_argument = u32("--erase-arg", erase_arg, 0, 0xFFFFFFFF);
        c.erase_timeout = u32("--erase-timeout", erase_timeout, 0, 600000);
        c.retries = u32("--retries", retries, 0, 100);
        c.execute = !no_execute;
        c.dry_run = dry_run;
        if (!capture.empty() && link.ports.size() > 1) {
            throw UsageError(
                "--capture takes one port; flash the boards one at a time to "
                "capture each");
        }
        c.link.capture = capture;
        c.keep_going = keep_going;
        if (!execute_arg.empty())
            c.execute_argument = u32("--execute-arg", execute_arg, 0, 0xFFFFFFFF);
        if (!progress.empty()) c.progress = progress_of(progress);
        if (!fail.empty()) {
            if (!c.link.simulate) throw UsageError("--simulate-fail needs --simulate");
            c.sim = fail_of(fail);
        }
        return c;
    }
};

FrameFilter filter_of(const std::string& text) {
    try {
        return parse_filter(text);
    } catch (const std::invalid_argument& e) {
        throw UsageError("--filter " + text + ": " + e.what());
    }
}

// Names are taken in any case: "Bitrate" is bitrate.
std::uint32_t config_id_of(const std::string& text) {
    std::string name = text;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (const auto id = tables::config_id_named(name)) return *id;
    return u32("ID", text, 0, 0xFFFFFFFF);
}

// A value for the CAN bit rate has the range that --bitrate has: 0, or a rate no
// controller runs at, would take the adapter off the bus.
ConfigCommand config_set(LinkOptions link, std::uint32_t id, const std::string& text) {
    ConfigCommand c{std::move(link), id, number("VALUE", text, 0, UINT64_MAX)};
    if (id == KOVA_CFG_BITRATE) c.value = u32("VALUE", text, 1000, 1000000);
    c.hex = text.starts_with("0x") || text.starts_with("0X");
    return c;
}

// Builds the tree of commands over the text fields and converts the chosen one.
class Parser {
  public:
    Parser(bool device_paths, LinkResolver resolve)
        : device_paths_(device_paths), resolve_(std::move(resolve)) {
        app_.require_subcommand(1);
        // Options are --name everywhere; /name would swallow absolute paths on Windows.
        app_.allow_windows_style_options(false);
        app_.set_help_all_flag("--help-all", "help for every command");
        app_.set_version_flag("--version", "kova-flash " KOVA_VERSION_STRING);
        list_ = app_.add_subcommand("list", "list the serial ports");
        list_->add_flag("--json", list_json_, "one JSON object a port");
        flash_ = app_.add_subcommand("flash", "write an image to a node and start it");
        flash_text_.attach(*flash_);
        monitor_ =
            app_.add_subcommand("monitor", "print every bus frame, candump style, until Ctrl-C");
        monitor_link_.attach(*monitor_, "set the adapter's CAN bit rate first");
        monitor_->add_option("-n,--count", count_, "stop after this many frames")->type_name("N");
        monitor_
            ->add_option("--filter", filters_,
                         "show only frames that match ID:MASK (hex, as candump takes them; "
                         "ID~MASK: that do not match); several, comma-separated or repeated")
            ->type_name("ID:MASK");
        send_ = app_.add_subcommand("send", "send one frame: ID#DATA as cansend takes it");
        send_link_.attach(*send_, "set the adapter's CAN bit rate first");
        send_->add_option("FRAME", frame_, "123#DEADBEEF, 12345678#11.22, 123#R")
            ->required()
            ->type_name("ID#DATA");
        config_ = app_.add_subcommand("config", "read or write an adapter configuration value");
        config_->require_subcommand(1);
        get_ = config_->add_subcommand("get", "read a value");
        get_link_.attach(*get_, "");
        get_->add_option("ID", id_, "identifier, such as 0x1FFFED0 or bitrate")
            ->required()
            ->type_name("ID");
        set_ = config_->add_subcommand("set", "write a value");
        set_link_.attach(*set_, "");
        set_->add_option("ID", id_, "identifier, such as 0x1FFFED0 or bitrate")
            ->required()
            ->type_name("ID");
        set_->add_option("VALUE", value_,
                         "number, sent least significant byte first; the bit rate 1000 to "
                         "1000000")
            ->required()
            ->type_name("N");
        config_list_ = config_->add_subcommand(
            "list", "print the identifiers the library knows, with their names and lengths");
    }

    ParseResult run(std::vector<std::string> args) {
        args_ = args;
        std::reverse(args.begin(), args.end());
        ParseResult result;
        try {
            app_.parse(args);
            result.command = convert();
        } catch (const CLI::CallForHelp&) {
            result.output = app_.help();
        } catch (const CLI::CallForAllHelp&) {
            result.output = app_.help("", CLI::AppFormatMode::All);
        } catch (const CLI::CallForVersion& e) {
            result.output = std::string(e.what()) + "\n";
        } catch (const CLI::ArgumentMismatch& e) {
            const std::string what = e.what();
            fail(result, what.substr(0, what.find(':')) + " needs a value");
        } catch (const CLI::ParseError& e) {
            fail(result, e.what() == std::string("A subcommand is required") ? no_command()
                                                                             : lowered(e.what()));
        } catch (const UsageError& e) {
            fail(result, e.what());
        } catch (const std::invalid_argument& e) {
            fail(result, std::string("FRAME ") + frame_ + ": " + e.what());
        }
        return result;
    }

  private:
    Command convert() const {
        if (list_->parsed()) return ListCommand{list_json_};
        if (flash_->parsed()) return flash_text_.convert(device_paths_, resolve_, args_);
        if (monitor_->parsed()) {
            MonitorCommand c;
            c.link = monitor_link_.convert(device_paths_, resolve_);
            if (!count_.empty()) c.count = number("--count", count_, 1, UINT64_MAX);
            // A list in one --filter, as --port and --node take them, or the option repeated.
            for (const std::string& f : filters_) {
                std::istringstream parts(f);
                for (std::string part; std::getline(parts, part, ',');) {
                    c.filters.push_back(filter_of(part));
                }
            }
            return c;
        }
        if (send_->parsed())
            return SendCommand{send_link_.convert(device_paths_, resolve_),
                               common::parse_frame(frame_)};
        if (config_list_->parsed()) {
            ConfigCommand c;
            c.list = true;
            return c;
        }
        if (get_->parsed())
            return ConfigCommand{get_link_.convert(device_paths_, resolve_), config_id_of(id_),
                                 std::nullopt};
        return config_set(set_link_.convert(device_paths_, resolve_), config_id_of(id_), value_);
    }

    // The deepest command given, and what it was given instead of a sub-command.
    std::string no_command() const {
        const CLI::App* app = &app_;
        while (!app->get_subcommands().empty()) app = app->get_subcommands().front();
        std::string names;
        for (const CLI::App* sub : app->get_subcommands({})) {
            names += (names.empty() ? "" : ", ") + sub->get_name();
        }
        const std::vector<std::string> rest = app->remaining();
        if (!rest.empty() && !rest.front().starts_with("-")) {
            return "'" + rest.front() + "' is not a command; the commands are " + names;
        }
        return "name a command: " + names;
    }

    static std::string lowered(std::string message) {
        // "The following ..." but not "IMAGE is required".
        if (message.size() > 1 && std::islower(static_cast<unsigned char>(message[1]))) {
            message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
        }
        return message;
    }

    // Names the deepest command given, for the hint at the end of the line.
    std::string command_name() const {
        std::string name = "kova-flash";
        for (const CLI::App* app = &app_; !app->get_subcommands().empty();) {
            app = app->get_subcommands().front();
            name += " " + app->get_name();
        }
        return name;
    }

    void fail(ParseResult& result, std::string message) {
        std::replace(message.begin(), message.end(), '\n', ' ');
        result.exit_code = kExitUsage;
        result.error = "kova-flash: " + message + "; see '" + command_name() + " --help'";
    }

    bool device_paths_;
    LinkResolver resolve_;
    std::vector<std::string> args_;
    CLI::App app_{"Firmware updates for CAN bus nodes through a serial CAN adapter.", "kova-flash"};
    CLI::App* list_;
    CLI::App* flash_;
    CLI::App* monitor_;
    CLI::App* send_;
    CLI::App* config_;
    CLI::App* config_list_;
    CLI::App* get_;
    CLI::App* set_;
    FlashText flash_text_;
    LinkText monitor_link_, send_link_, get_link_, set_link_;
    std::string count_, frame_, id_, value_;
    std::vector<std::string> filters_;
    bool list_json_ = false;
};

}  // namespace

ParseResult parse_command_line(const std::vector<std::string>& args, bool device_paths,
                               const LinkResolver& resolve) {
    return Parser(device_paths, resolve).run(args);
}

}  // namespace kova::flash

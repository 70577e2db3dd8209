#include "options.h"

#include <CLI/CLI.hpp>

#include <sstream>
#include <stdexcept>
#include "common/format.h"
#include "kova.h"

namespace kova::sim {
namespace {

std::uint32_t number(const std::string& text, const char* what) {
    std::size_t used = 0;
    unsigned long long value = 0;
    try {
        value = std::stoull(text, &used, 0);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || text.empty() || value > 0xFFFFFFFFull) {
        throw CLI::ValidationError(what, "not a 32-bit number: " + text);
    }
    return static_cast<std::uint32_t>(value);
}

// ADDR[:BASE[:SIZE]], with the defaults for the parts left out.
NodeConfig node_from_arg(const std::string& arg, NodeConfig node) {
    std::vector<std::string> parts;
    std::stringstream in(arg);
    for (std::string part; std::getline(in, part, ':');) parts.push_back(part);
    if (parts.empty() || parts.size() > 3)
        throw CLI::ValidationError("--node", "ADDR[:BASE[:SIZE]]");
    const std::uint32_t address = number(parts[0], "--node");
    if (address > 0xFFFF) throw CLI::ValidationError("--node", "the address has 16 bits");
    node.address = static_cast<std::uint16_t>(address);
    if (parts.size() > 1) node.flash_base = number(parts[1], "--node");
    if (parts.size() > 2) node.flash_size = number(parts[2], "--node");
    return node;
}

std::vector<NodeConfig> nodes_from(const std::vector<std::string>& args,
                                   const NodeConfig& defaults) {
    std::vector<NodeConfig> nodes;
    for (const std::string& arg : args) {
        const NodeConfig node = node_from_arg(arg, defaults);
        for (const NodeConfig& other : nodes) {
            if (other.address == node.address)
                throw CLI::ValidationError("--node", "address given twice: " + arg);
        }
        nodes.push_back(node);
    }
    return nodes;
}

// MIN[:MAX] in milliseconds; MIN alone is a fixed delay.
void reply_delay_from(const std::string& text, ReplyFaults& faults) {
    const std::size_t colon = text.find(':');
    const std::uint32_t least = number(text.substr(0, colon), "--reply-delay-ms");
    const std::uint32_t most =
        colon == std::string::npos ? least : number(text.substr(colon + 1), "--reply-delay-ms");
    if (most < least) throw CLI::ValidationError("--reply-delay-ms", "MIN[:MAX] with MIN <= MAX");
    faults.delay_min = std::chrono::milliseconds(least);
    faults.delay_max = std::chrono::milliseconds(most);
}

CommandTable commands_from(const std::string& text) {
    std::string spaced = text;
    for (char& c : spaced) c = (c == ',') ? ' ' : c;
    std::stringstream in(spaced);
    CommandTable table{};
    std::size_t count = 0;
    for (std::string code; in >> code; ++count) {
        const std::uint32_t value =
            number(code.rfind("0x", 0) == 0 ? code : "0x" + code, "--commands");
        if (count == table.size() || value > 0xFF)
            throw CLI::ValidationError("--commands", "8 bytes");
        table[count] = static_cast<std::uint8_t>(value);
    }
    if (count != table.size()) throw CLI::ValidationError("--commands", "8 bytes");
    return table;
}

// --version once set the check word; a value after it now means a script of that time,
// which would get the version and a clean exit instead of a sim.
void reject_version_value(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--version" && argv[i + 1][0] != '-')
            throw CLI::ValidationError("--version",
                                       "takes no value (for the nodes' bootloader "
                                       "version: --boot-version " +
                                           std::string(argv[i + 1]) + ")");
    }
}

void add_fault_option(CLI::App& app, FaultRow row, bool& on) {
    app.add_flag(std::string("--") + row.name, on, std::string("fault: ") + row.help);
}

void add_fault_option(CLI::App& app, FaultRow row, std::uint32_t& count) {
    app.add_option(std::string("--") + row.name, count, std::string("fault: ") + row.help);
}

void add_fault_option(CLI::App& app, FaultRow row, double& probability) {
    app.add_option(std::string("--") + row.name, probability, std::string("fault: ") + row.help)
        ->check(CLI::Range(0.0, 1.0));
}

void add_fault_options(CLI::App& app, FaultValues& faults) {
    for_each_fault([&app](FaultRow row, auto& value) { add_fault_option(app, row, value); },
                   faults);
}

}  // namespace

std::optional<int> parse_options(int argc, char** argv, SimOptions& options) {
    CLI::App app{
        "kova-sim: a virtual CAN adapter with virtual bootloader nodes on a pseudo-terminal.\n"
        "Its first line is \"kova-sim: COM<n> <device>\"; the host opens that port. It serves\n"
        "until SIGINT or SIGTERM, then writes the flash dumps and prints its counters."};
    app.get_formatter()->column_width(34);
    app.name("kova-sim");  // the usage line names the program, not the path it ran from
    app.set_version_flag("--version", "kova-sim " KOVA_VERSION_STRING);

    std::vector<std::string> node_args;
    std::string base = "0x08000000", size = "262144", boot_version = "0x00010000";
    std::string commands = common::code_list(kDefaultCommands);
    std::uint32_t erase_ms = 0, switch_ms = 20;
    std::vector<std::string> fail_addresses;
    AdapterOptions& adapter = options.adapter;
    ForeignTraffic& foreign = options.foreign;
    std::string foreign_id = "0x123";

    app.add_option("--node", node_args,
                   "a bootloader node ADDR[:BASE[:SIZE]] (repeat for several; numbers may be hex)")
        ->option_text("ADDR[:BASE[:SIZE]] ...");
    app.add_option("--base", base, "flash base address of nodes that do not give one")
        ->option_text("NUMBER=" + base);
    app.add_option("--flash-size", size, "flash size in bytes of nodes that do not give one")
        ->option_text("NUMBER=" + size);
    app.add_option("--commands", commands,
                   "the nodes' command table: Erase WriteInfo WriteData Check SetBaudRate "
                   "Execute ReplyOk ReplyFail, 8 hex bytes")
        ->option_text("CODES=" + commands);
    app.add_option("--boot-version", boot_version,
                   "the nodes' bootloader version: the first word of their Check reply")
        ->option_text("NUMBER=" + boot_version);
    bool stays = false;
    app.add_flag("--stay-in-application", stays,
                 "nodes run their application after Execute and answer nothing more (by "
                 "default they are back in their bootloader at once)");
    app.add_option("--erase-ms", erase_ms, "time an erase takes before ReplyOk")
        ->capture_default_str();
    app.add_option("--baud-switch-ms", switch_ms,
                   "delay from SetBaudRate to ReplyOk at the new rate")
        ->capture_default_str();
    app.add_option("--bitrate", adapter.bus_bitrate,
                   "bus bit rate of the adapter and the nodes at start")
        ->capture_default_str();
    app.add_flag("--physical", adapter.physical_timing,
                 "physical timing: serial bytes of 10 bits at the line speed, CAN frames of their "
                 "exact bit length at the bus bit rate");
    app.add_option("--line-baud", adapter.line_baud,
                   "line speed for physical timing; 0 follows the speed the host set")
        ->capture_default_str();
    add_fault_options(app, options.faults);
    std::string reply_delay;
    ReplyFaults& reply = options.reply_faults;
    app.add_option("--reply-delay-ms", reply_delay,
                   "fault: the nodes' replies come this late, a random time from MIN to MAX "
                   "for each")
        ->option_text("MIN[:MAX]");
    app.add_option("--reply-delay-every", reply.delay_every,
                   "fault: only every Nth reply of a node comes late")
        ->check(CLI::PositiveNumber)
        ->option_text("N=1");
    app.add_option("--flood-after-fail", reply.flood,
                   "fault: right after each ReplyFail a node sends K frames with its own "
                   "address and the codes that are not its replies")
        ->option_text("K");
    app.add_flag("--flood-after-every-reply", reply.flood_after_every_reply,
                 "fault: the flood follows every reply, ReplyOk too");
    app.add_flag("--flood-with-ok", reply.flood_with_ok,
                 "fault: every other frame of the flood is the node's ReplyOk");
    app.add_option("--foreign-rate", foreign.rate_hz,
                   "fault: another device sends this many frames per second on the bus");
    app.add_option("--foreign-id", foreign_id,
                   "its identifier, which may be a node's reply identifier (hex or decimal)")
        ->capture_default_str();
    app.add_flag("--foreign-extended", foreign.extended,
                 "its frames are extended-format (default: standard)");
    app.add_flag("--foreign-remote", foreign.remote, "its frames are remote frames");
    std::vector<std::uint32_t> fail_blocks;
    app.add_option("--fail-block", fail_blocks,
                   "fault: every node fails block N, counted from 1 as kova-flash numbers "
                   "them (repeat)")
        ->check(CLI::Validator(
            [](const std::string& text) {
                return text.find_first_not_of("0123456789") == std::string::npos &&
                               text.find_first_not_of('0') != std::string::npos
                           ? std::string()
                           : "blocks are counted from 1: give a whole number of at least 1, "
                             "not " +
                                 text;
            },
            "", "block"))
        ->option_text("N ...");
    app.add_option("--fail-block-address", fail_addresses,
                   "fault: every node fails the next block at this address (repeat)")
        ->option_text("NUMBER ...");
    app.add_option("--fail-next", options.fail_next, "fault: every node fails its next N blocks");
    app.add_option("--seed", adapter.seed,
                   "seed of the random numbers of the faults (each node's: this plus its "
                   "address)")
        ->capture_default_str();
    app.add_option("--dump", options.dump_dir,
                   "on exit, write each node's flash to DIR/node-<address>.bin")
        ->option_text("DIR");
    app.add_option("--control", options.control,
                   "a FIFO of test hooks, one a line: \"record ID KIND\" (hex) sends a record "
                   "to the host, \"raw N\" a packet of N payload bytes, \"frame ID#DATA\" "
                   "a frame on the bus (cansend syntax)")
        ->option_text("FIFO");
    app.add_option("--log", options.log,
                   "every frame on the bus, the host's and the nodes', as candump log lines")
        ->option_text("FILE");

    try {
        reject_version_value(argc, argv);
        app.parse(argc, argv);
        NodeConfig defaults;
        defaults.flash_base = number(base, "--base");
        defaults.flash_size = number(size, "--flash-size");
        defaults.version = number(boot_version, "--boot-version");
        defaults.commands = commands_from(commands);
        defaults.bitrate = adapter.bus_bitrate;
        defaults.erase_time = std::chrono::milliseconds(erase_ms);
        defaults.baud_switch_delay = std::chrono::milliseconds(switch_ms);
        defaults.stays_in_application = stays;
        options.nodes = nodes_from(node_args, defaults);
        for (NodeConfig& node : options.nodes) node.seed = adapter.seed + node.address;
        if (!reply_delay.empty()) reply_delay_from(reply_delay, reply);
        foreign.id = number(foreign_id, "--foreign-id");
        for (const std::string& a : fail_addresses)
            options.fail_addresses.push_back(number(a, "--fail-block-address"));
        for (std::uint32_t block : fail_blocks) options.fail_indices.push_back(block - 1);
    } catch (const CLI::ParseError& e) {
        // Scripts tell a wrong command line by exit code 2, whichever option was wrong.
        return app.exit(e) == 0 ? 0 : 2;
    }
    return std::nullopt;
}

}  // namespace kova::sim

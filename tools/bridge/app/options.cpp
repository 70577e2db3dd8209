#include "app/options.h"

#include <CLI/CLI.hpp>

#include "common/port_arg.h"
#include "kova.h"
#include "net/allow_list.h"

namespace kova::bridge {
namespace {

void add_link_options(CLI::App& command, Options& options, std::string& port) {
    command.add_option("--port", port, "the adapter's serial port: a number, COMn or /dev/...")
        ->required();
    command.add_option("--baud", options.link.baud, "the serial line speed")->capture_default_str();
    command.add_option("--bitrate", options.link.bitrate, "set the adapter's CAN bit rate first")
        ->check(CLI::Range(1u, 0xFFFFFFFFu));
    command.add_flag("--json", options.json, "status as JSON lines on standard output");
}

}  // namespace

std::optional<int> parse_options(int argc, char** argv, Options& options) {
    CLI::App app{"kova-bridge: the adapter for SLCAN and socketcand tools"};
    app.set_version_flag("--version", "kova-bridge " KOVA_VERSION_STRING);
    app.require_subcommand(1);
    std::string port;

    CLI::App* sc = app.add_subcommand("socketcand", "serve the socketcand protocol over TCP");
    add_link_options(*sc, options, port);
    sc->add_option("--listen", options.listen,
                   "ADDR:PORT to listen on; anything but loopback is open to the network")
        ->capture_default_str();
    sc->add_option("--allow", options.allow, "CIDR a client may come from (repeatable)")
        ->check([](const std::string& text) {
            return parse_network(text) ? std::string() : "not an IPv4 network: " + text;
        });
    sc->add_option("--max-clients", options.max_clients, "clients at once")
        ->check(CLI::Range(1, 1000))
        ->capture_default_str();
    sc->add_option("--bus", options.bus, "the bus name clients open")->capture_default_str();
    sc->add_flag("--extended", options.all_extended,
                 "every identifier a client sends is a 29-bit one");

    CLI::App* sl = app.add_subcommand("slcan", "speak SLCAN on a pseudo-terminal");
    add_link_options(*sl, options, port);
    CLI::Option* link =
        sl->add_option("--link", options.link_path, "keep a symbolic link to the terminal here");
    sl->add_option("--serial", options.serial,
                   "speak SLCAN on this serial port instead (one end of a virtual COM pair)")
        ->excludes(link);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11's own codes say which rule failed; a script wants one code for all.
        return app.exit(e) == 0 ? 0 : 2;
    }
    options.mode = sl->parsed() ? Options::Mode::slcan : Options::Mode::socketcand;
    options.listen_given = sc->count("--listen") > 0;
    const auto number = common::parse_port(port, true);
    if (!number) {
        std::fprintf(stderr, "kova-bridge: --port: not a port: %s\n", port.c_str());
        return 2;
    }
    options.link.port = *number;
    return std::nullopt;
}

}  // namespace kova::bridge

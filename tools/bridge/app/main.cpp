// kova-bridge: the adapter for tools that speak socketcand (over TCP) or SLCAN (on a
// pseudo-terminal). Its first line on standard output says where it listens; scripts
// parse it, so it keeps its exact form. Exit codes: 0 stopped by a signal, 1 cannot
// listen, 2 bad command line, 4 the adapter did not open, does not answer or is gone.
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <system_error>

#include "app/bridge.h"
#include "app/options.h"
#include "app/os.h"
#include "app/socketcand_command.h"

int main(int argc, char** argv) {
    using namespace kova::bridge;
    Options options;
    if (const auto code = parse_options(argc, argv, options)) return *code;
    keep_stdout_for_bridge();
    try {
        return options.mode == Options::Mode::slcan ? run_slcan(options) : run_socketcand(options);
    } catch (const LinkError& e) {
        std::fprintf(stderr, "kova-bridge: %s\n", e.what());
        return kExitAdapter;
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "kova-bridge: %s\n", e.what());
        return kExitUsage;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kova-bridge: %s\n", e.what());
        return kExitFailed;
    }
}

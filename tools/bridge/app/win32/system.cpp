#include "app/os.h"

#include <io.h>

#include <cstdio>

namespace kova::bridge {

bool stderr_is_terminal() {
    return _isatty(_fileno(stderr)) != 0;
}

// The library is a DLL with a C runtime of its own: its lines cannot be moved from here.
void keep_stdout_for_bridge() {}

void write_out(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

int run_slcan(const Options&) {
    std::fprintf(stderr,
                 "kova-bridge: slcan needs a pseudo-terminal, which Windows does not have; "
                 "see docs/bridge.md for a virtual COM pair\n");
    return 2;
}

}  // namespace kova::bridge

// The SLCAN bridge on a pseudo-terminal, or on a serial port with --serial. The bridge
// keeps the terminal's other side open itself, in raw mode: a client's open and close then
// never hang the master up, and nothing the bridge writes is echoed back to it as a command.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include <asio/posix/stream_descriptor.hpp>

#include "app/bridge.h"
#include "app/os.h"
#include "app/slcan_line.h"

namespace kova::bridge {
namespace {

[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

struct Terminal {
    int master = -1;
    int other = -1;
    std::string path;
    ~Terminal() {
        if (other >= 0) close(other);
    }
};

void open_terminal(Terminal& t) {
    t.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (t.master < 0) fail("posix_openpt");
    if (grantpt(t.master) != 0 || unlockpt(t.master) != 0) fail("unlockpt");
    const char* name = ptsname(t.master);
    if (!name) fail("ptsname");
    t.path = name;
    t.other = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (t.other < 0) fail(name);
    termios mode{};
    if (tcgetattr(t.other, &mode) != 0) fail("tcgetattr");
    cfmakeraw(&mode);
    if (tcsetattr(t.other, TCSANOW, &mode) != 0) fail("tcsetattr");
}

// The link at path, replaced when it is a link already; anything else there stays.
class NamedLink {
  public:
    NamedLink(const std::string& path, const std::string& target) : path_(path) {
        if (path_.empty()) return;
        struct stat st {};
        if (lstat(path_.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode))
                throw std::runtime_error(path_ + " exists and is not a symbolic link");
            unlink(path_.c_str());
        }
        if (symlink(target.c_str(), path_.c_str()) != 0) fail(path_.c_str());
    }
    ~NamedLink() {
        if (!path_.empty()) unlink(path_.c_str());
    }

  private:
    std::string path_;
};

}  // namespace

int run_slcan(const Options& options) {
    Bridge bridge(options);
    if (!options.serial.empty()) {
        return serve_slcan(bridge, open_serial_line(bridge.io(), options.serial),
                           "kova-bridge: slcan " + options.serial);
    }
    Terminal terminal;
    open_terminal(terminal);
    const NamedLink named(options.link_path, terminal.path);
    const std::string first = "kova-bridge: slcan " + terminal.path +
                              (options.link_path.empty() ? std::string() : " " + options.link_path);
    return serve_slcan(bridge, asio::posix::stream_descriptor(bridge.io(), terminal.master), first);
}

}  // namespace kova::bridge

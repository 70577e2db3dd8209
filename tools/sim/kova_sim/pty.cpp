#include "kova_sim/pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "tables/port_rule.h"

namespace kova::sim {
namespace {

struct Speed {
    speed_t code;
    std::uint32_t baud;
};

constexpr Speed kSpeeds[] = {
    {B1200, 1200},       {B2400, 2400},       {B4800, 4800},       {B9600, 9600},
    {B19200, 19200},     {B38400, 38400},     {B57600, 57600},     {B115200, 115200},
    {B230400, 230400},   {B460800, 460800},   {B500000, 500000},   {B576000, 576000},
    {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000}, {B1500000, 1500000},
    {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000}, {B3500000, 3500000},
    {B4000000, 4000000},
};

[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

Pty::Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) fail("posix_openpt");
    char name[64];
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
        ::close(master_);
        fail("pseudo-terminal slave");
    }
    path_ = name;
    const std::optional<std::int32_t> port = kova::tables::port_for_device(path_);
    if (!port) {
        ::close(master_);
        errno = ENODEV;
        fail("pseudo-terminal outside the port rule");
    }
    port_ = *port;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (slave_ < 0 || tcgetattr(slave_, &raw) != 0) {
        ::close(master_);
        if (slave_ >= 0) ::close(slave_);
        fail("open slave");
    }
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

Pty::~Pty() {
    ::close(slave_);
    hang_up();
}

void Pty::hang_up() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

std::uint32_t Pty::line_speed() const {
    termios t{};
    if (tcgetattr(slave_, &t) != 0) return 0;
    const speed_t code = cfgetospeed(&t);
    for (const Speed& s : kSpeeds) {
        if (s.code == code) return s.baud;
    }
    return 0;
}

}  // namespace kova::sim

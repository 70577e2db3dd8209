// One thread and poll(): bytes from either side are read as they come and written
// on as far as the other side takes them, without blocking, so that neither
// direction waits for the other (a reply is not held up behind a long block). At
// most kMaxPending bytes wait for a side; past that, the other side is not read,
// and its writer blocks as it would on a slow line.
#include "app/line_tap.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <system_error>
#include <thread>
#include <vector>

#include "app/system.h"
#include "app/tool_error.h"
#include "cli/command_line.h"
#include "common/can_text.h"
#include "kova.h"
#include "kova_sim/pty.h"
#include "kova_sim/wire.h"

namespace kova::flash {
namespace {

constexpr std::size_t kMaxPending = 64 * 1024;
// What the library wrote just before it closed the port still goes out, within this.
constexpr auto kDrainTime = std::chrono::seconds(2);

std::uint64_t micros_since_epoch() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

std::string reason() {
    return std::strerror(errno);
}

// The adapter's port, raw and non-blocking, held as the library holds its ports: no
// other program may open it meanwhile.
int open_port(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    termios raw{};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0 ||
        tcgetattr(fd, &raw) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;  // no modem lines on an adapter's port
    tcsetattr(fd, TCSANOW, &raw);
    return fd;
}

// The bytes of one direction: decoded as they pass, held until the other side takes them.
struct Direction {
    const char* mark;  // " T" or " R"
    sim::PacketDecoder decoder;
    std::vector<std::uint8_t> pending;
};

class PosixLineTap final : public LineTap {
  public:
    PosixLineTap(std::int32_t port, const std::string& file)
        : iface_("COM" + std::to_string(port)), path_(file) {
        const auto device = port_device(port);
        if (!device) throw ToolError(kExitAdapter, iface_ + " names no device on this system");
        file_ = std::fopen(file.c_str(), "w");
        if (!file_) {
            throw ToolError(kExitFailed, "cannot write the capture file " + file + ": " + reason());
        }
        try {
            pty_ = std::make_unique<sim::Pty>();
        } catch (const std::system_error& e) {
            std::fclose(file_);
            throw ToolError(kExitAdapter,
                            std::string("no pseudo-terminal for the capture: ") + e.what());
        }
        device_ = open_port(*device);
        if (device_ < 0) {
            const std::string why = reason();
            std::fclose(file_);
            throw ToolError(kExitAdapter, "cannot open " + iface_ + " (" + *device + "): " + why +
                                              "; check the port with 'kova-flash list' and that "
                                              "no other program holds it");
        }
        slave_ = ::open(pty_->device_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        // Only what the library sets goes on: the pseudo-terminal's own settings until then
        // are not a line's.
        have_settings_ = slave_ >= 0 && tcgetattr(slave_, &settings_) == 0;
        // The thread's only way to learn that it is to stop.
        if (::pipe2(stop_, O_CLOEXEC) != 0) {
            const std::string why = reason();
            ::close(device_);
            if (slave_ >= 0) ::close(slave_);
            std::fclose(file_);
            throw ToolError(kExitFailed, "no pipe for the capture: " + why);
        }
        thread_ = std::thread([this] { run(); });
    }

    ~PosixLineTap() override {
        const char stop = 1;
        [[maybe_unused]] const auto n = ::write(stop_[1], &stop, 1);
        thread_.join();
        for (const int fd : {stop_[0], stop_[1], slave_, device_}) {
            if (fd >= 0) ::close(fd);
        }
        if (std::fclose(file_) != 0) lose();
        // Too late to change the outcome, which is the flash's; the capture is only a report.
        if (!lost_.empty()) {
            std::cerr << "kova-flash: the capture file " << path_ << " is missing lines: " << lost_
                      << std::endl;
        }
    }

    std::int32_t port() const override { return pty_->port_number(); }

  private:
    void run() {
        auto drain_until = std::chrono::steady_clock::time_point::max();
        for (bool idle = false;;) {
            follow_line_settings();
            const bool draining = drain_until != std::chrono::steady_clock::time_point::max();
            if (draining && (idle || std::chrono::steady_clock::now() > drain_until)) break;
            pollfd fds[3] = {
                {pty_->master(), events(adapter_, host_), 0},
                {device_, events(host_, adapter_), 0},
                {draining ? -1 : stop_[0], POLLIN, 0},
            };
            if (::poll(fds, 3, draining ? 50 : 200) < 0 && errno != EINTR) break;
            if (fds[2].revents != 0) drain_until = std::chrono::steady_clock::now() + kDrainTime;
            idle = host_.pending.empty() && (fds[0].revents & POLLIN) == 0;
            if (!move(fds[0], pty_->master(), host_, adapter_, false)) break;
            if (!move(fds[1], device_, adapter_, host_, true)) {
                // The adapter is gone: so is the library's line, as it would be without the tap.
                pty_->hang_up();
                break;
            }
            if (std::fflush(file_) != 0) lose();
        }
    }

    // What to wait for on a side: bytes to read while the other side's queue has room,
    // room to write while this side's queue (out) holds bytes.
    static short events(const Direction& out, const Direction& in) {
        return static_cast<short>((in.pending.size() < kMaxPending ? POLLIN : 0) |
                                  (out.pending.empty() ? 0 : POLLOUT));
    }

    // Reads what fd has into from (decoding it on its way) and writes what to_fd's
    // queue holds; false once fd has failed or hung up.
    bool move(const pollfd& p, int fd, Direction& from, Direction& out, bool is_adapter) {
        if (p.revents & POLLOUT) write_out(fd, out);
        if (p.revents & POLLIN) {
            std::uint8_t buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                take(from, buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                return false;
            }
        } else if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            // The pseudo-terminal's master sees a hang-up while no one holds the
            // library's end; only the adapter's port failing is the end.
            return !is_adapter;
        }
        return true;
    }

    void take(Direction& from, const std::uint8_t* bytes, std::size_t count) {
        from.pending.insert(from.pending.end(), bytes, bytes + count);
        for (std::size_t i = 0; i < count; ++i) {
            if (!from.decoder.feed(bytes[i])) continue;
            const auto payload = from.decoder.payload();
            CANMessage record{};
            if (payload.size() != sizeof record) continue;
            std::memcpy(&record, payload.data(), sizeof record);
            if (record.Kind == KOVA_KIND_CONFIG) continue;  // for the adapter, not the bus
            const std::string line =
                common::format_log_line(micros_since_epoch(), iface_, record) + from.mark + "\n";
            if (std::fputs(line.c_str(), file_) == EOF) lose();
        }
    }

    void lose() {
        if (lost_.empty()) lost_ = reason();
    }

    static void write_out(int fd, Direction& out) {
        const ssize_t n = ::write(fd, out.pending.data(), out.pending.size());
        if (n > 0) out.pending.erase(out.pending.begin(), out.pending.begin() + n);
    }

    // The speed and framing the library set on its end, made on the adapter's port.
    void follow_line_settings() {
        termios wanted{};
        if (slave_ < 0 || tcgetattr(slave_, &wanted) != 0) return;
        if (have_settings_ && std::memcmp(&wanted, &settings_, sizeof wanted) == 0) return;
        settings_ = wanted;
        have_settings_ = true;
        tcsetattr(device_, TCSANOW, &wanted);
    }

    std::string iface_;
    std::string path_;
    std::FILE* file_ = nullptr;
    std::string lost_;  // why lines were lost; written by the thread, read after it has ended
    int device_ = -1;
    std::unique_ptr<sim::Pty> pty_;
    int slave_ = -1;  // the library's end, to read its line settings from
    int stop_[2] = {-1, -1};
    termios settings_{};
    bool have_settings_ = false;
    Direction host_{" T", {}, {}};     // from the library, to the adapter
    Direction adapter_{" R", {}, {}};  // from the adapter, to the library
    std::thread thread_;
};

}  // namespace

std::unique_ptr<LineTap> start_line_tap(std::int32_t port, const std::string& file) {
    return std::make_unique<PosixLineTap>(port, file);
}

}  // namespace kova::flash

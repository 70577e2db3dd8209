// Serial ports on POSIX: a non-blocking descriptor in raw mode, driven by poll(). Reads
// end as the port's time-outs say, with whatever has come; a self-pipe lets wake() end
// a reader blocked in poll() from another thread.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "platform/platform.h"
#include "tables/port_rule.h"

namespace kova::platform {
namespace {

struct BaudEntry {
    std::uint32_t rate;
    speed_t code;
};

constexpr BaudEntry kBauds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

SysError last_error() {
    return static_cast<SysError>(errno);
}

std::uint64_t deadline_after(std::uint64_t ms) {
    return monotonic_ns() + ms * 1000000ull;
}

int remaining_ms(std::uint64_t deadline_ns) {
    const std::uint64_t now = monotonic_ns();
    if (now >= deadline_ns) return 0;
    return static_cast<int>(
        std::min<std::uint64_t>((deadline_ns - now + 999999) / 1000000, 1 << 30));
}

class PosixPort final : public SerialPort {
  public:
    PosixPort(int fd, int wake_read, int wake_write)
        : fd_(fd), wake_read_(wake_read), wake_write_(wake_write), opener_(::getpid()) {}
    ~PosixPort() override {
        // Exclusive mode outlives this descriptor while another one holds the tty (a
        // virtual adapter keeps its pty slave open): the next open would get EBUSY. A
        // forked child's copy shares the tty with the opener, who still uses it.
        if (in_opener()) ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
        ::close(wake_read_);
        ::close(wake_write_);
    }

    void purge() override { tcflush(fd_, TCIOFLUSH); }
    SysError set_queues(std::uint32_t, std::uint32_t) override { return kNoError; }

    SysError set_line(const LineSettings& line) override {
        const BaudEntry* baud =
            std::find_if(std::begin(kBauds), std::end(kBauds),
                         [&](const BaudEntry& b) { return b.rate == line.baud_rate; });
        if (baud == std::end(kBauds)) return EINVAL;
        termios t{};
        if (tcgetattr(fd_, &t) != 0) return last_error();
        // Raw bytes: no line editing, translation, echo or software flow control.
        t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                            ICRNL | IXON | IXOFF | IXANY);
        t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
        t.c_cflag |= CS8 | CREAD | CLOCAL;
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        cfsetispeed(&t, baud->code);
        cfsetospeed(&t, baud->code);
        return tcsetattr(fd_, TCSANOW, &t) == 0 ? kNoError : last_error();
    }

    // A read hands on what has come at once, well within the gap: only the idle time
    // shapes its poll.
    SysError set_read_policy(const ReadPolicy& policy) override {
        policy_ = policy;
        return kNoError;
    }

    Transfer write(const std::uint8_t* data, std::uint32_t length,
                   std::uint32_t timeout_ms) override {
        const std::uint64_t deadline = deadline_after(timeout_ms);
        std::uint32_t done = 0;
        for (bool at_once = true; done < length; at_once = false) {
            const ssize_t n = ::write(fd_, data + done, length - done);
            if (n > 0) {
                done += static_cast<std::uint32_t>(n);
            } else if (n < 0 && errno == EAGAIN) {
                if (monotonic_ns() >= deadline) break;
                pollfd p{fd_, POLLOUT, 0};
                ::poll(&p, 1, remaining_ms(deadline));
            } else if (n == 0 || errno != EINTR) {
                // Refused at once, the write has failed; once under way, it is cut short.
                if (at_once) return {0, n == 0 ? EIO : last_error()};
                break;
            }
        }
        return {done, kNoError};
    }

    Transfer read(std::uint8_t* data, std::uint32_t capacity) override {
        return read_within(data, capacity, policy_.idle_ms);
    }

    bool reads_shared() const override { return in_opener(); }

    Transfer read_within(std::uint8_t* data, std::uint32_t capacity,
                         std::uint32_t idle_ms) override {
        const std::uint64_t deadline = deadline_after(idle_ms);
        for (;;) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
            const int ready = ::poll(p, 2, remaining_ms(deadline));
            // The wake byte is never drained: every later read ends at once too.
            if (ready > 0 && (p[1].revents & POLLIN)) return {};
            if (ready > 0) {
                const ssize_t n = take(data, capacity);
                if (n > 0) return {static_cast<std::uint32_t>(n), kNoError};
                if (n < 0 && errno != EAGAIN && errno != EINTR) return {0, last_error()};
                // A hang-up with nothing to read: the adapter has gone.
                if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return {0, EIO};
            } else if (monotonic_ns() >= deadline) {
                return {};
            }
        }
    }

    // The pipe is shared with a forked child: a child's wake would end the opener's reads.
    void wake() override {
        if (!in_opener()) return;
        const char b = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_write_, &b, 1);
    }

    std::uint64_t input_mark() override {
        const std::lock_guard lock(taking_);
        int n = 0;
        const bool waiting = ::ioctl(fd_, FIONREAD, &n) == 0 && n > 0;
        return taken_ + (waiting ? static_cast<std::uint64_t>(n) : 0);
    }

    // tcdrain() could block for good behind flow control: the output queue is watched
    // instead, within the time.
    Drained drain(std::uint32_t timeout_ms) override {
        const std::uint64_t deadline = deadline_after(timeout_ms);
        for (Drained waited = Drained::kAtOnce;; waited = Drained::kAfterWaiting) {
            int queued = 0;
            if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) return waited;
            if (monotonic_ns() >= deadline) return Drained::kStuck;
            // A byte takes under a millisecond at the rates the adapter runs at.
            ::usleep(200);
        }
    }

  private:
    bool in_opener() const { return ::getpid() == opener_; }

    // The descriptor does not block, so the lock is held for one read() only; the count
    // moves with the bytes it took.
    ssize_t take(std::uint8_t* data, std::uint32_t capacity) {
        const std::lock_guard lock(taking_);
        const ssize_t n = ::read(fd_, data, capacity);
        if (n > 0) taken_ += static_cast<std::uint64_t>(n);
        return n;
    }

    int fd_;
    int wake_read_;
    int wake_write_;
    pid_t opener_;
    std::mutex taking_;
    std::uint64_t taken_ = 0;  // guarded by taking_
    ReadPolicy policy_;
};

class PosixOpener final : public SerialOpener {
  public:
    std::unique_ptr<SerialPort> open(std::int32_t port, SysError& error) override {
        const auto path = tables::device_for_port(port);
        if (!path) {
            error = ENOENT;
            return nullptr;
        }
        const int fd = ::open(path->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            error = last_error();
            return nullptr;
        }
        int wake[2];
        // No sharing, as a Windows COM port: a second opener gets EBUSY.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
            error = errno == EWOULDBLOCK ? EBUSY : last_error();
        } else if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
            error = last_error();
        } else {
            return std::make_unique<PosixPort>(fd, wake[0], wake[1]);
        }
        ::close(fd);
        return nullptr;
    }
};

}  // namespace

bool device_gone(SysError error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE;
}

SerialOpener& system_serial() {
    static PosixOpener opener;
    return opener;
}

}  // namespace kova::platform

// Serial ports on POSIX: a non-blocking descriptor whose "overlapped" operations
// start at once and are driven to their end by wait(). Reads end as the port's
// time-outs say: with whatever has arrived, or with nothing after the total time.
// A self-pipe lets cancel() wake a reader blocked in poll() from another thread.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "serial/port_names.h"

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

bool baud_code(std::uint32_t rate, speed_t& code) {
    for (const BaudEntry& b : kBauds) {
        if (b.rate == rate) {
            code = b.code;
            return true;
        }
    }
    return false;
}

std::uint32_t baud_rate(speed_t code) {
    for (const BaudEntry& b : kBauds) {
        if (b.code == code) return b.rate;
    }
    return 0;
}

// What a record's os bytes hold on this platform.
struct Completion {
    bool done;
    bool is_write;
    std::uint32_t count;
};
static_assert(sizeof(Completion) <= sizeof(IoRecord::os));

Completion& completion(IoRecord& io) {
    return *reinterpret_cast<Completion*>(io.os);
}

int remaining_ms(std::uint64_t deadline_ns) {
    const std::uint64_t now = monotonic_ns();
    if (now >= deadline_ns) return 0;
    return static_cast<int>(
        std::min<std::uint64_t>((deadline_ns - now + 999999) / 1000000, 1 << 30));
}

std::uint64_t deadline_after(std::uint64_t ms) {
    return monotonic_ns() + ms * 1000000ull;
}

thread_local std::uint32_t t_last_error = 0;

bool fail(int code) {
    t_last_error = static_cast<std::uint32_t>(code);
    return false;
}

class PosixPort final : public SerialPort {
  public:
    PosixPort(int fd, int wake_read, int wake_write)
        : fd_(fd), wake_read_(wake_read), wake_write_(wake_write) {}
    ~PosixPort() override {
        // Exclusive mode outlives this descriptor while another one holds the tty (a
        // virtual adapter keeps its pty slave open): the next open would get EBUSY.
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
        ::close(wake_read_);
        ::close(wake_write_);
    }

    void purge() override { tcflush(fd_, TCIOFLUSH); }
    std::uint32_t input_waiting() override {
        int n = 0;
        return ::ioctl(fd_, FIONREAD, &n) == 0 && n > 0 ? static_cast<std::uint32_t>(n) : 0;
    }
    bool setup_queues(std::uint32_t, std::uint32_t) override { return true; }

    bool get_state(LineSettings& s) override {
        if (tcgetattr(fd_, &tio_) != 0) return fail(errno);
        s.BaudRate = baud_rate(cfgetospeed(&tio_));
        switch (tio_.c_cflag & CSIZE) {
            case CS5:
                s.ByteSize = 5;
                break;
            case CS6:
                s.ByteSize = 6;
                break;
            case CS7:
                s.ByteSize = 7;
                break;
            default:
                s.ByteSize = 8;
                break;
        }
        s.Parity = (tio_.c_cflag & PARENB) ? ((tio_.c_cflag & PARODD) ? 1 : 2) : 0;
        s.StopBits = (tio_.c_cflag & CSTOPB) ? 2 : 0;
        return true;
    }

    bool set_state(const LineSettings& s) override {
        speed_t code{};
        if (!baud_code(s.BaudRate, code) || s.ByteSize < 5 || s.ByteSize > 8) return fail(EINVAL);
        termios t = tio_;
        // Raw bytes: no line editing, translation, echo or software flow control.
        t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                            ICRNL | IXON | IXOFF | IXANY);
        t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
        t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
        t.c_cflag |= kSizes[s.ByteSize - 5] | CREAD | CLOCAL;
        if (s.Parity == 1) t.c_cflag |= PARENB | PARODD;
        if (s.Parity == 2) t.c_cflag |= PARENB;
        if (s.StopBits != 0) t.c_cflag |= CSTOPB;
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        cfsetispeed(&t, code);
        cfsetospeed(&t, code);
        if (tcsetattr(fd_, TCSANOW, &t) != 0) return fail(errno);
        tio_ = t;
        return true;
    }

    bool set_timeouts(const Timeouts& t) override {
        timeouts_ = t;
        return true;
    }

    IoStart write(IoRecord& io, const std::uint8_t* data, std::uint32_t length,
                  std::uint32_t& count) override {
        completion(io) = {false, true, 0};
        write_record_ = &io;
        write_ = {data, length, 0,
                  deadline_after(std::uint64_t{timeouts_.write_total_multiplier} * length +
                                 timeouts_.write_total_constant)};
        if (!push_write()) return IoStart::kFailed;
        if (write_.done < write_.length) return IoStart::kPending;
        complete(io, write_.done);
        count = write_.done;
        return IoStart::kDone;
    }

    // Always pending: the reply to a request is rarely there yet, so waiting in poll()
    // first saves a system call or two on every chunk.
    IoStart read(IoRecord& io, std::uint8_t* data, std::uint32_t capacity,
                 std::uint32_t&) override {
        if (read_error_ != 0) {
            fail(read_error_);
            read_error_ = 0;
            return IoStart::kFailed;
        }
        completion(io) = {false, false, 0};
        read_ = {data, capacity,
                 deadline_after(std::uint64_t{timeouts_.read_total_multiplier} * capacity +
                                timeouts_.read_total_constant)};
        return IoStart::kPending;
    }

    bool wait(IoRecord& io, std::uint32_t timeout_ms) override {
        if (completion(io).done) return true;
        const std::uint64_t limit =
            timeout_ms == kInfinite ? ~std::uint64_t{0} : deadline_after(timeout_ms);
        return completion(io).is_write ? drive_write(io, limit) : drive_read(io, limit);
    }

    std::uint32_t result(IoRecord& io) override {
        return completion(io).done ? completion(io).count : 0;
    }

    void cancel(IoRecord& io) override {
        // Only the read record is cancelled from another thread; it must not be touched here.
        if (&io == write_record_) {
            if (!completion(io).done) complete(io, write_.done);
            return;
        }
        const char b = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_write_, &b, 1);
    }

    std::uint32_t last_error() override { return t_last_error; }

  private:
    struct PendingWrite {
        const std::uint8_t* data;
        std::uint32_t length;
        std::uint32_t done;
        std::uint64_t deadline_ns;
    };
    struct PendingRead {
        std::uint8_t* data;
        std::uint32_t capacity;
        std::uint64_t deadline_ns;
    };

    void complete(IoRecord& io, std::uint32_t count) {
        completion(io).done = true;
        completion(io).count = count;
        event_set(io.event);
    }

    bool push_write() {
        while (write_.done < write_.length) {
            const ssize_t n = ::write(fd_, write_.data + write_.done, write_.length - write_.done);
            if (n > 0) {
                write_.done += static_cast<std::uint32_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno == EAGAIN) {
                return true;
            } else {
                t_last_error = static_cast<std::uint32_t>(n < 0 ? errno : EIO);
                return false;
            }
        }
        return true;
    }

    bool drive_write(IoRecord& io, std::uint64_t limit) {
        for (;;) {
            if (!push_write() || write_.done == write_.length ||
                monotonic_ns() >= write_.deadline_ns) {
                complete(io, write_.done);  // the port's write time-out ends it short
                return true;
            }
            const std::uint64_t until = std::min(limit, write_.deadline_ns);
            if (monotonic_ns() >= until) return false;
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, remaining_ms(until));
        }
    }

    bool drive_read(IoRecord& io, std::uint64_t limit) {
        for (;;) {
            const std::uint64_t until = std::min(limit, read_.deadline_ns);
            pollfd p[2] = {{fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
            const int rc = ::poll(p, 2, remaining_ms(until));
            if (rc > 0 && (p[1].revents & POLLIN)) {
                char drain[16];
                [[maybe_unused]] ssize_t n = ::read(wake_read_, drain, sizeof drain);
                complete(io, 0);
                return true;
            }
            if (rc > 0) {
                const ssize_t n = ::read(fd_, read_.data, read_.capacity);
                if (n > 0) {
                    complete(io, static_cast<std::uint32_t>(n));
                    return true;
                }
                const bool hung_up = p[0].revents & (POLLHUP | POLLERR | POLLNVAL);
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || hung_up) {
                    // Ends this read empty; the next one fails, so the reader backs off.
                    read_error_ = n < 0 && errno != EAGAIN && errno != EINTR ? errno : EIO;
                    complete(io, 0);
                    return true;
                }
                continue;
            }
            if (monotonic_ns() >= read_.deadline_ns) {
                complete(io, 0);
                return true;
            }
            if (monotonic_ns() >= limit) return false;
        }
    }

    int fd_;
    int wake_read_;
    int wake_write_;
    termios tio_{};
    Timeouts timeouts_{0, 0, 0, 0, 0};
    PendingWrite write_{};
    IoRecord* write_record_ = nullptr;  // callers' side only
    int read_error_ = 0;                // reader's side only: what ended the last read
    PendingRead read_{};
};

class PosixOpener final : public SerialOpener {
  public:
    std::unique_ptr<SerialPort> open(std::int32_t port, std::uint32_t& error) override {
        const auto path = serial::device_for_port(port);
        if (!path) {
            error = ENOENT;
            return nullptr;
        }
        const int fd = ::open(path->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            error = static_cast<std::uint32_t>(errno);
            return nullptr;
        }
        // No sharing, as a Windows COM port: a second opener gets EBUSY.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
            error = errno == EWOULDBLOCK ? EBUSY : static_cast<std::uint32_t>(errno);
            ::close(fd);
            return nullptr;
        }
        int wake[2];
        if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
            error = static_cast<std::uint32_t>(errno);
            ::close(fd);
            return nullptr;
        }
        return std::make_unique<PosixPort>(fd, wake[0], wake[1]);
    }
};

}  // namespace

SerialOpener& system_serial() {
    static PosixOpener opener;
    return opener;
}

}  // namespace kova::platform

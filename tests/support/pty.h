// A pseudo-terminal whose slave side the library opens by the port rule's number; the test
// plays the adapter on the master side.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tables/port_rule.h"

namespace kova::test {

class Pty {
  public:
    Pty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        path_ = ptsname(master_);
        const auto port = tables::port_for_device(path_);
        if (!port) throw std::runtime_error("a pseudo-terminal outside the port rule: " + path_);
        port_ = *port;
        // Held open so that the master never sees a hang-up between the library's opens.
        slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
        termios t{};
        tcgetattr(slave_, &t);
        cfmakeraw(&t);
        tcsetattr(slave_, TCSANOW, &t);
    }
    ~Pty() {
        ::close(slave_);
        if (master_ >= 0) ::close(master_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    std::int32_t port() const { return port_; }
    // As if the adapter were unplugged: the slave side sees a hang-up.
    void hang_up() {
        ::close(master_);
        master_ = -1;
    }
    const std::string& path() const { return path_; }
    int slave() const { return slave_; }
    int master() const { return master_; }

    void write(const std::vector<std::uint8_t>& bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) throw std::runtime_error("pty write failed");
            done += static_cast<std::size_t>(n);
        }
    }

    // Reads until want bytes have come or timeout_ms has passed.
    std::vector<std::uint8_t> read(std::size_t want, int timeout_ms) const {
        std::vector<std::uint8_t> got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (got.size() < want) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) break;
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            std::uint8_t buf[256];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) got.insert(got.end(), buf, buf + n);
        }
        return got;
    }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::int32_t port_ = 0;
    std::string path_;
};

}  // namespace kova::test

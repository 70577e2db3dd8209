#include "minimal_host.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "block_records.h"

namespace kova::bench {
namespace {

// VTIME is in tenths of a second: a read returns with what came, or empty after 2 s.
constexpr cc_t kReadTimeoutTenths = 20;

}  // namespace

MinimalHost::MinimalHost(const std::string& device) {
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open " + device);
    termios t{};
    tcgetattr(fd_, &t);
    cfmakeraw(&t);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = kReadTimeoutTenths;
    tcsetattr(fd_, TCSANOW, &t);
    tcflush(fd_, TCIOFLUSH);
}

MinimalHost::~MinimalHost() {
    ::close(fd_);
}

void MinimalHost::send(const CANMessage& record) {
    std::uint8_t bytes[sizeof record];
    std::memcpy(bytes, &record, sizeof bytes);
    std::uint8_t packet[kova::serial::max_packet_size(sizeof bytes)];
    const std::uint32_t n = kova::serial::encode_packet(bytes, sizeof bytes, {}, packet);
    if (::write(fd_, packet, n) != static_cast<ssize_t>(n)) throw std::runtime_error("short write");
}

bool MinimalHost::await_reply(std::uint16_t node) {
    std::uint8_t chunk[256];
    for (;;) {
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n <= 0) return false;
        for (ssize_t i = 0; i < n; ++i) {
            std::uint32_t length = 0;
            if (!kova::serial::unpack_byte(decoder_, chunk[i], {}, receive_.data(),
                                           kova::serial::kBufferSize, length) ||
                length != sizeof(CANMessage)) {
                continue;
            }
            CANMessage reply;
            std::memcpy(&reply, receive_.data(), sizeof reply);
            if (reply.ID >> 4 != node) continue;
            // A reply ends this read's packets: the node sends nothing else unasked.
            if ((reply.ID & 0x0F) == kReplyOk) return true;
            if ((reply.ID & 0x0F) == kReplyFail) return false;
        }
    }
}

bool MinimalHost::write_block(std::uint16_t node, const std::vector<CANMessage>& records) {
    send(records.front());
    if (!await_reply(node)) return false;
    for (std::size_t i = 1; i < records.size(); ++i) send(records[i]);
    return await_reply(node);
}

}  // namespace kova::bench

#include "control.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "common/can_text.h"

namespace kova::sim {
namespace {

constexpr int kStopCheckMs = 100;

CANMessage record_of(std::uint32_t id, std::uint32_t kind) {
    CANMessage m{};
    m.ID = id;
    for (int i = 0; i < 8; ++i) m.Data[i] = static_cast<std::uint8_t>(id + i);
    m.DataLen = 8;
    m.Kind = static_cast<std::uint8_t>(kind);
    m.Format = 1;
    return m;
}

}  // namespace

ControlChannel::ControlChannel(const std::string& path, VirtualAdapter& adapter)
    : adapter_(adapter), fd_(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    thread_ = std::thread([this] { serve(); });
}

ControlChannel::~ControlChannel() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
}

void ControlChannel::serve() {
    std::string pending;
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, kStopCheckMs) <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) continue;
        pending.append(buf, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            run(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
}

void ControlChannel::run(const std::string& line) {
    const std::string error = run_control_line(adapter_, line);
    if (!error.empty()) std::fprintf(stderr, "kova-sim: control: %s\n", error.c_str());
}

std::string run_control_line(VirtualAdapter& adapter, const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "record") {
        std::uint32_t id = 0, kind = 0;
        if (in >> std::hex >> id >> kind && kind <= 0xFF) {
            adapter.send_record(record_of(id, kind));
            return {};
        }
    } else if (command == "vanish") {
        adapter.vanish();
        return {};
    } else if (command == "frame") {
        std::string text;
        in >> text;
        try {
            adapter.inject_frame(common::parse_frame(text));
            return {};
        } catch (const std::invalid_argument& e) {
            return "\"" + line + "\": " + e.what();
        }
    } else if (command == "fault") {
        std::string name, value;
        if (in >> name >> value) {
            const std::string error = set_fault(adapter.faults(), name, value);
            return error.empty() ? error : "\"" + line + "\": " + error;
        }
    } else if (command == "raw") {
        std::size_t n = 0;
        if (in >> n && n <= 64) {
            adapter.send_raw_packet(std::vector<std::uint8_t>(n, 0x11));
            return {};
        }
    }
    return "cannot do \"" + line + "\"";
}

}  // namespace kova::sim

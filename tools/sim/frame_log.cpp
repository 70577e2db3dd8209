#include "frame_log.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "common/can_text.h"

namespace kova::sim {
namespace {

std::uint64_t micros_since_epoch() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace

FrameLog::FrameLog(const std::string& path, VirtualAdapter& adapter)
    : adapter_(adapter),
      port_("COM" + std::to_string(adapter.port_number())),
      file_(std::fopen(path.c_str(), "w")) {
    if (!file_) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    // The tap runs with the bus lock held: a line goes into the stream's buffer, and
    // the disk sees it in large writes.
    adapter_.tap_bus([this](const CANMessage& frame) {
        const std::string line = common::format_log_line(micros_since_epoch(), port_, frame) + "\n";
        if (std::fputs(line.c_str(), file_) == EOF) failed_ = true;
    });
}

FrameLog::~FrameLog() {
    close();
}

bool FrameLog::close() {
    if (!file_) return !failed_;
    adapter_.tap_bus({});
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    return !failed_;
}

}  // namespace kova::sim

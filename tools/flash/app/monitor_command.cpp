// monitor: every bus frame as a candump log line on standard output, until Ctrl-C
// or --count frames, those that --filter passes. The library's own lines go to
// standard error with --verbose, so that the log stays a log that can-utils can replay.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "app/connection.h"
#include "app/interrupt.h"
#include "app/system.h"
#include "app/tool_error.h"
#include "can/frame_filter.h"
#include "cli/command_line.h"
#include "common/can_text.h"
#include "kova.h"

namespace kova::flash {
namespace {

constexpr int kStdout = 1;

struct Monitor {
    // Standard output as it was at the start: while the adapter is asked whether it is
    // still there, standard output leads into the catch of the library's lines, and a
    // frame that arrives meanwhile must not go there.
    const int out = duplicate(kStdout);
    std::string port;
    std::vector<FrameFilter> filters;
    std::uint64_t limit = 0;              // 0: no limit
    std::atomic<std::uint64_t> seen{0};   // counted only under a limit
    std::atomic<std::uint64_t> heard{0};  // every frame, filtered or not

    ~Monitor() { close_descriptor(out); }
    bool done() const { return limit != 0 && seen.load() >= limit; }
};

std::uint64_t micros_now() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

// Runs on the library's reader thread; prints whole lines only.
void KOVA_CALL on_frame(void* user, const void* message, uint32_t length) {
    auto& monitor = *static_cast<Monitor*>(user);
    if (length != sizeof(CANMessage)) return;
    monitor.heard.fetch_add(1);
    CANMessage frame;
    std::memcpy(&frame, message, sizeof frame);
    if (!passes(monitor.filters, frame)) return;
    if (monitor.limit != 0 && monitor.seen.fetch_add(1) >= monitor.limit) return;
    const std::string line = common::format_log_line(micros_now(), monitor.port, frame) + "\n";
    write_descriptor(monitor.out, line.data(), static_cast<unsigned>(line.size()));
}

}  // namespace

int run(const MonitorCommand& command) {
    catch_interrupt();
    Monitor monitor;  // outlives the connection, whose close ends the callbacks
    Connection c = connect(command.link, library_lines(command.link));
    // An adapter that is not there would give a log that stays empty for ever.
    if (command.link.bitrate) {
        c.adapter->set_bitrate(*command.link.bitrate, command.link.timeout);
    } else {
        c.adapter->require_answer(command.link.timeout);
    }
    monitor.port = c.adapter->name().substr(0, c.adapter->name().find(' '));
    monitor.limit = command.count;
    monitor.filters = command.filters;
    SetRxPackageCallBack(on_frame, &monitor);
    // A quiet bus and a vanished adapter look alike: after a quiet while, ask the adapter.
    constexpr auto kQuiet = std::chrono::seconds(2);
    auto last_sign = std::chrono::steady_clock::now();
    std::uint64_t heard = 0;
    while (!interrupted() && !monitor.done()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto now = std::chrono::steady_clock::now();
        if (monitor.heard.load() != heard) {
            heard = monitor.heard.load();
            last_sign = now;
        } else if (now - last_sign >= kQuiet) {
            if (!c.adapter->answers(command.link.timeout)) {
                SetRxPackageCallBack(nullptr, nullptr);
                throw ToolError(kExitAdapter, "the adapter on " + c.adapter->name() +
                                                  " stopped answering; check its cable and power");
            }
            last_sign = std::chrono::steady_clock::now();
        }
    }
    SetRxPackageCallBack(nullptr, nullptr);
    return kExitOk;
}

}  // namespace kova::flash

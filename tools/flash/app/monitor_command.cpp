// monitor: every bus frame as a candump log line on standard output, until Ctrl-C
// or --count frames. The library's own lines go to standard error, so that the log
// stays a log that can-utils can replay.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>

#include "app/commands.h"
#include "app/connection.h"
#include "app/interrupt.h"
#include "can/can_text.h"
#include "kova.h"

namespace kova::flash {
namespace {

struct Monitor {
    std::string port;
    std::uint64_t limit = 0;             // 0: no limit
    std::atomic<std::uint64_t> seen{0};  // counted only under a limit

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
    if (monitor.limit != 0 && monitor.seen.fetch_add(1) >= monitor.limit) return;
    CANMessage frame;
    std::memcpy(&frame, message, sizeof frame);
    const std::string line = format_log_line(micros_now(), monitor.port, frame) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

int run(const MonitorCommand& command) {
    catch_interrupt();
    Monitor monitor;  // outlives the connection, whose close ends the callbacks
    Connection c = connect(command.link, [](std::string_view line) { std::cerr << line << '\n'; });
    if (command.link.bitrate) c.adapter->set_bitrate(*command.link.bitrate, command.link.timeout);
    monitor.port = c.adapter->name().substr(0, c.adapter->name().find(' '));
    monitor.limit = command.count;
    SetRxPackageCallBack(on_frame, &monitor);
    while (!interrupted() && !monitor.done()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    SetRxPackageCallBack(nullptr, nullptr);
    return kExitOk;
}

}  // namespace kova::flash

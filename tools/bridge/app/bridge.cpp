#include "app/bridge.h"

#include <asio/post.hpp>
#include <chrono>
#include <cstdio>

#include "app/os.h"

namespace kova::bridge {
namespace {

constexpr auto kTick = std::chrono::seconds(1);
// Clients that stopped reading must not keep the bridge from ending.
constexpr auto kFarewell = std::chrono::milliseconds(500);
constexpr auto kFarewellStep = std::chrono::milliseconds(10);

}  // namespace

Bridge::Bridge(const Options& options) : options_(options) {
    link_ = std::make_unique<Link>(
        options.link, [this](const CANMessage& frame) { hub_.from_bus(frame); },
        [this] { asio::post(io_, [this] { finish(kExitAdapter, "adapter gone"); }); });
}

int Bridge::run(const std::string& first_line, std::function<void()> on_stop,
                std::function<std::uint64_t()> refused) {
    on_stop_ = std::move(on_stop);
    refused_ = std::move(refused);
    terminal_ = !options_.json && stderr_is_terminal();
    add_stop_signals(signals_);
    signals_.async_wait([this](std::error_code error, int) {
        if (!error) finish(kExitOk, "bridge stopped");
    });
    write_out(first_line + "\n");
    tick();
    io_.run();
    const Status last = status();
    link_.reset();
    report("stopped", last);
    return code_;
}

void Bridge::finish(int code, std::string_view why) {
    if (finished_) return;
    finished_ = true;
    code_ = code;
    if (code == kExitAdapter) std::fprintf(stderr, "\nkova-bridge: the adapter is gone\n");
    signals_.cancel();
    ticker_.cancel();
    on_stop_();
    hub_.end_all(why);
    farewell(std::chrono::steady_clock::now() + kFarewell);
}

void Bridge::farewell(std::chrono::steady_clock::time_point deadline) {
    if (hub_.clients() == 0 || std::chrono::steady_clock::now() >= deadline) return io_.stop();
    ticker_.expires_after(kFarewellStep);
    ticker_.async_wait([this, deadline](std::error_code) { farewell(deadline); });
}

Status Bridge::status() const {
    const LinkCounters c = link_ ? link_->counters() : LinkCounters{};
    return {hub_.clients(), c.from_bus, c.to_bus, hub_.dropped(), c.send_dropped + c.send_failed,
            refused_()};
}

void Bridge::report(const char* state, const Status& s) {
    if (options_.json) {
        write_out(status_json(s, state));
    } else if (terminal_ || std::string_view(state) == "stopped") {
        std::fprintf(stderr, terminal_ ? "\r%s\033[K%s" : "%s%s", status_line(s).c_str(),
                     std::string_view(state) == "stopped" ? "\n" : "");
    }
}

void Bridge::tick() {
    report("running", status());
    ticker_.expires_after(kTick);
    ticker_.async_wait([this](std::error_code error) {
        if (!error && !finished_) tick();
    });
}

}  // namespace kova::bridge

// What both bridges share: the link, the hub, the network thread's loop, the signals
// that end it cleanly, the adapter's end (exit 4) and the status once a second.
#pragma once

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/options.h"
#include "app/status.h"
#include "link/link.h"
#include "net/hub.h"

namespace kova::bridge {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitAdapter = 4;

class Bridge {
  public:
    // Opens the link; throws LinkError.
    explicit Bridge(const Options& options);

    asio::io_context& io() { return io_; }
    Hub& hub() { return hub_; }
    Link& link() { return *link_; }

    // Prints first_line on standard output, then runs until a signal (exit 0) or the
    // adapter's end (exit 4); on_stop closes what the mode opened. refused counts the
    // connections turned away, for the status.
    int run(const std::string& first_line, std::function<void()> on_stop,
            std::function<std::uint64_t()> refused);

  private:
    void tick();
    void finish(int code, std::string_view why);
    // Lets the clients' last words go out, until they have or the deadline passes.
    void farewell(std::chrono::steady_clock::time_point deadline);
    Status status() const;
    void report(const char* state, const Status& s);

    const Options& options_;
    asio::io_context io_;
    Hub hub_{io_};
    asio::signal_set signals_{io_};
    asio::steady_timer ticker_{io_};
    std::unique_ptr<Link> link_;
    std::function<void()> on_stop_;
    std::function<std::uint64_t()> refused_;
    bool terminal_ = false;
    int code_ = kExitOk;
    bool finished_ = false;
};

}  // namespace kova::bridge

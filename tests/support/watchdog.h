// Ends the process when the work it watches stops making progress, so that a hang
// fails the test at once instead of waiting out CTest's time-out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace kova::test {

class Watchdog {
  public:
    using Clock = std::chrono::steady_clock;

    Watchdog(Clock::duration limit, std::string what)
        : limit_(limit),
          what_(std::move(what)),
          deadline_(Clock::now() + limit),
          thread_([this] { watch(); }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // The watched work moved on: it has the whole limit again.
    void progress() {
        std::lock_guard lock(mutex_);
        deadline_ = Clock::now() + limit_;
    }

  private:
    void watch() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            if (Clock::now() > deadline_) {
                std::fprintf(stderr, "%s\n", what_.c_str());
                std::_Exit(3);
            }
            wake_.wait_for(lock, std::chrono::milliseconds(100));
        }
    }

    const Clock::duration limit_;
    const std::string what_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    Clock::time_point deadline_;
    std::thread thread_;
};

}  // namespace kova::test

/*
 * A second thread redraws the count at each whole second, while note() and the destructor write
 * from the caller's thread. One mutex guards the stream and the state they share. The destructor
 * sets the flag, wakes the thread and joins it.
 */
#include "app/elapsed_line.h"

#include <chrono>

namespace kova::flash {

ElapsedLine::ElapsedLine(std::string what, std::ostream& out)
    : what_(std::move(what)), out_(out), thread_([this] { count(); }) {}

ElapsedLine::~ElapsedLine() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        if (drawn_) out_ << "\r\x1b[K" << std::flush;
    }
    stop_.notify_one();
    thread_.join();
}

void ElapsedLine::note(const std::string& line) {
    const std::lock_guard lock(mutex_);
    out_ << (drawn_ ? "\r\x1b[K" : "") << line << "\n";
    if (drawn_) draw(seconds_);
    out_ << std::flush;
}

void ElapsedLine::count() {
    std::unique_lock lock(mutex_);
    const auto start = std::chrono::steady_clock::now();
    for (unsigned seconds = 1;; ++seconds) {
        // Deadlines count from the start, so late wake-ups do not add up.
        if (stop_.wait_until(lock, start + std::chrono::seconds(seconds),
                             [this] { return stopping_; })) {
            return;
        }
        seconds_ = seconds;
        draw(seconds);
        out_ << std::flush;
        drawn_ = true;
    }
}

void ElapsedLine::draw(unsigned seconds) {
    out_ << "\r" << what_ << ": " << seconds << " s\x1b[K";
}

}  // namespace kova::flash

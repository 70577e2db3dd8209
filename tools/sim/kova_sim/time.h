// The sim's one time base: the monotonic clock, in nanoseconds.
#pragma once

#include <chrono>
#include <cstdint>

namespace kova::sim {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Duration = std::chrono::nanoseconds;

// A resource used one unit after another at a fixed rate (bytes on a serial line, bits
// on the bus). Ends are kept exact: the remainder of each division is carried over,
// so a long stream ends where the ideal line ends.
class Pacer {
  public:
    struct Span {
        TimePoint start;
        TimePoint end;
    };

    // Occupies the resource for units / rate seconds, from ready or when it is free.
    Span take(TimePoint ready, std::uint64_t units, std::uint64_t rate);
    TimePoint free_at() const { return free_; }

  private:
    TimePoint free_{};
    std::uint64_t remainder_ = 0;  // in units of 1 / (rate * 1e9) s
};

// units / rate seconds, rounded down to whole nanoseconds.
Duration units_time(std::uint64_t units, std::uint64_t rate);

}  // namespace kova::sim

// Timed work of the virtual world (line, bus, nodes). Events run in deadline order,
// each with now() set to its own deadline: a thread that wakes late does not shift
// the modelled times, so errors never accumulate. Not thread-safe: the bus lock
// guards it (bus.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <queue>
#include <vector>

#include "kova_sim/time.h"

namespace kova::sim {

class Scheduler {
  public:
    using Task = std::function<void()>;

    TimePoint now() const { return now_; }
    // Moves now() forward to t (never back): the time of an outside input.
    void advance_to(TimePoint t);

    void at(TimePoint deadline, Task task);
    void after(Duration delay, Task task) { at(now_ + delay, std::move(task)); }

    // Runs every event due by limit (also those that the events add), then advances to limit.
    void run_until(TimePoint limit);
    std::optional<TimePoint> next_deadline() const;

  private:
    struct Event {
        TimePoint deadline;
        std::uint64_t order;  // events with one deadline run in the order they were added
        Task task;
    };
    struct Later {
        bool operator()(const Event& a, const Event& b) const {
            return a.deadline != b.deadline ? a.deadline > b.deadline : a.order > b.order;
        }
    };

    TimePoint now_{};
    std::uint64_t next_order_ = 0;
    std::priority_queue<Event, std::vector<Event>, Later> events_;
};

}  // namespace kova::sim

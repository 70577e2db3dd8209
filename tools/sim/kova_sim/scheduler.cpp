#include "kova_sim/scheduler.h"

#include <algorithm>
#include <utility>

namespace kova::sim {

void Scheduler::advance_to(TimePoint t) {
    now_ = std::max(now_, t);
}

void Scheduler::at(TimePoint deadline, Task task) {
    events_.push({deadline, next_order_++, std::move(task)});
}

void Scheduler::run_until(TimePoint limit) {
    while (!events_.empty() && events_.top().deadline <= limit) {
        // Only the task is moved out; the heap still orders by deadline and order.
        Event event = std::move(const_cast<Event&>(events_.top()));
        events_.pop();
        advance_to(event.deadline);
        event.task();
    }
    advance_to(limit);
}

std::optional<TimePoint> Scheduler::next_deadline() const {
    if (events_.empty()) return std::nullopt;
    return events_.top().deadline;
}

}  // namespace kova::sim

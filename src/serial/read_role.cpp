#include "serial/read_role.h"

namespace kova::serial {

ReadRole::ReadRole() : park_(platform::event_create()), back_(platform::event_create()) {}

ReadRole::~ReadRole() {
    for (platform::Handle h : {park_, back_}) {
        if (h != platform::kInvalidHandle) platform::event_close(h);
    }
}

bool ReadRole::valid() const {
    return park_ != platform::kInvalidHandle && back_ != platform::kInvalidHandle;
}

void ReadRole::leave() {
    const std::uint32_t was = state_.fetch_and(~kInside);
    if ((was & kHolds) && was >= kNeed) hand_back();
}

bool ReadRole::begin_read() {
    std::uint32_t s = state_;
    while ((s & kHolds) && s < kNeed) {
        if (state_.compare_exchange_weak(s, s | kReading)) return true;
    }
    return false;
}

void ReadRole::end_read() {
    const std::uint32_t was = state_.fetch_and(~kReading);
    if (was >= kNeed) hand_back();
}

void ReadRole::hand_back() {
    state_ &= ~(kHolds | kReading);
    platform::event_set(park_);
    platform::event_set(back_);
}

bool ReadRole::give_to_caller() {
    std::uint32_t s = kInside;
    return state_.compare_exchange_strong(s, kInside | kHolds);
}

void ReadRole::park(std::uint32_t ms) {
    platform::event_wait(park_, ms);
    if (try_take_back()) platform::event_set(back_);
}

bool ReadRole::try_take_back() {
    std::uint32_t s = state_;
    for (;;) {
        const bool wanted = !(s & kInside) || s >= kNeed;
        if (!(s & kHolds) || (s & kReading) || !wanted) return false;
        if (state_.compare_exchange_weak(s, s & ~kHolds)) return true;
    }
}

void ReadRole::wake_reader() {
    platform::event_set(park_);
}

}  // namespace kova::serial

#include "api/call_gate.h"

namespace kova::api {

CallGate::CallGate() : free_(platform::event_create()) {
    if (free_ != platform::kInvalidHandle) platform::event_set(free_);
}

CallGate::~CallGate() {
    if (free_ != platform::kInvalidHandle) platform::event_close(free_);
}

bool CallGate::enter(bool from_callback) {
    if (free_ == platform::kInvalidHandle) return false;
    return platform::event_wait(free_, from_callback ? kCallbackTurnMs : platform::kInfinite);
}

void CallGate::leave() {
    platform::event_set(free_);
}

}  // namespace kova::api

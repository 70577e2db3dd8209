// One call into the link at a time. The calls share the port, the reader's handle, the
// transmit buffer and the reply signals, so a call that comes while another one runs
// waits for its turn, or, from inside the callback, is refused.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace kova::api {

class CallGate {
  public:
    CallGate();
    ~CallGate();
    CallGate(const CallGate&) = delete;
    CallGate& operator=(const CallGate&) = delete;

    // A host thread waits as long as the call in progress takes. A call from inside the
    // callback runs on the reader thread, and the call in progress may be waiting for
    // what only the reader brings (a reply, or the reader's own end): it waits a short
    // while, and false says that it got no turn.
    bool enter(bool from_callback);
    void leave();

    // Longer than any step of a call that does not wait for the reader takes, apart from
    // a write the line holds up; short beside the reply time-outs.
    static constexpr std::uint32_t kCallbackTurnMs = 500;

  private:
    platform::Handle free_;  // an auto-reset event, signalled while no call runs
};

// A call's turn, held while it lives; false when the call got none.
class Turn {
  public:
    Turn(CallGate& gate, bool from_callback) : gate_(gate), entered_(gate.enter(from_callback)) {}
    ~Turn() {
        if (entered_) gate_.leave();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    explicit operator bool() const { return entered_; }

  private:
    CallGate& gate_;
    const bool entered_;
};

}  // namespace kova::api

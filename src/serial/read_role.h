// Which thread reads the port: the reader thread, or a caller that waits for a bus frame
// and reads the port itself meanwhile, so that a frame costs it one wake instead of two
// (the reader's and then its own). One of the two holds the role at a time, and the
// decoder, its buffer and the byte count belong to whichever holds it.
//  - The reader hands the role to a caller that waits inside, at the end of a read; a
//    read is never cut short for it.
//  - The caller keeps the role when it leaves, so that a loop of waits costs no wake;
//    the reader, parked meanwhile, takes it back once no caller is inside, or at once
//    when anything else needs it reading (need_reader).
// All of it is one atomic word, so that every change is one compare-and-swap.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace kova::serial {

class ReadRole {
  public:
    ReadRole();
    ~ReadRole();
    ReadRole(const ReadRole&) = delete;
    ReadRole& operator=(const ReadRole&) = delete;

    bool valid() const;
    bool caller_holds() const { return (state_ & kHolds) != 0; }
    bool caller_reading() const { return (state_ & kReading) != 0; }

    // Caller side: it is inside its wait; it leaves it (keeping the role).
    void enter() { state_ |= kInside; }
    void leave();
    // True when the caller holds the role and nothing needs the reader: it may read now,
    // until end_read. From begin_read on, a close waits for end_read.
    bool begin_read();
    void end_read();
    // The caller gives the role back and wakes the reader.
    void hand_back();

    // Reader side. At the end of a read: a caller that waits inside gets the role.
    bool give_to_caller();
    // Parked while the caller holds the role: waits up to ms, then takes the role back
    // when the caller is not reading and either is not inside or is wanted elsewhere.
    void park(std::uint32_t ms);
    // The reader is to stop: it leaves its park at once.
    void wake_reader();

    // Anything but a caller's wait: from need_reader to release_reader the caller gets
    // no read, and need_reader returns once the role is the reader's or done() says
    // that nobody will read any more.
    template <typename Done>
    void need_reader(Done done) {
        state_ += kNeed;
        if (!caller_holds()) return;
        wake_reader();
        while (caller_holds() && !(done() && !caller_reading())) {
            platform::event_wait(back_, kBackPollMs);
        }
    }
    void release_reader() { state_ -= kNeed; }
    // At close, once no caller reads: the next port starts with the reader reading.
    void reset() { state_ &= ~kHolds; }

  private:
    static constexpr std::uint32_t kHolds = 1;    // the caller holds the role
    static constexpr std::uint32_t kInside = 2;   // a caller is inside its wait
    static constexpr std::uint32_t kReading = 4;  // the caller is inside a read
    static constexpr std::uint32_t kNeed = 8;     // counts what needs the reader reading
    static constexpr std::uint32_t kBackPollMs = 1;

    bool try_take_back();

    std::atomic<std::uint32_t> state_{0};
    platform::Handle park_;  // wakes the parked reader
    platform::Handle back_;  // the role went back to the reader
};

}  // namespace kova::serial

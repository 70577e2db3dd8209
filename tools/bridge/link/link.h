// The one link to the adapter, through the library's exports only. Frames from the bus
// reach on_frame on the library's reader thread. Every call into the library runs on the
// link's own worker thread, so that the sends of all clients go out one at a time and
// never overlap the checks of whether the adapter is still there.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "kova.h"

namespace kova::bridge {

// The adapter did not open or does not answer: the bridge ends with exit code 4.
class LinkError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct LinkSettings {
    std::int32_t port = 0;
    std::uint32_t baud = 115200;
    std::optional<std::uint32_t> bitrate;  // set on the adapter at the start when given
};

struct LinkCounters {
    std::uint64_t from_bus = 0;
    std::uint64_t to_bus = 0;
    std::uint64_t send_failed = 0;   // the library refused the frame
    std::uint64_t send_dropped = 0;  // the send queue was full
};

class Link {
  public:
    using OnFrame = std::function<void(const CANMessage&)>;
    using OnGone = std::function<void()>;

    // Throws LinkError when the port does not open or the adapter does not answer.
    // on_gone runs once, on the worker thread, when the adapter stops answering.
    Link(const LinkSettings& settings, OnFrame on_frame, OnGone on_gone);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Queues a frame for the bus; false when the queue is full and the frame is dropped.
    bool send(const CANMessage& frame);
    // Sets the adapter's bit rate once the frames queued before have gone; blocks.
    bool set_bitrate(std::uint32_t bitrate);

    LinkCounters counters() const;

    // Frames the send queue holds at most: a client that sends faster than the bus
    // carries loses frames instead of making the bridge grow.
    static constexpr std::size_t kSendQueue = 4096;

  private:
    static void KOVA_CALL on_package(void* user, const void* message, uint32_t length);
    void run();
    void probe_if_quiet();
    void lose_adapter();
    bool answers();

    OnFrame on_frame_;
    OnGone on_gone_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<CANMessage> sends_;
    std::deque<std::pair<std::uint32_t, std::promise<bool>>> bitrates_;
    bool stop_ = false;
    bool gone_ = false;
    std::atomic<std::uint64_t> from_bus_{0};
    std::uint64_t to_bus_ = 0, send_failed_ = 0, send_dropped_ = 0;
    std::chrono::steady_clock::time_point last_sign_;
    std::uint64_t heard_ = 0;
    std::thread worker_;
};

}  // namespace kova::bridge

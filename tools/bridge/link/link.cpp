/*
 * Owns the open adapter and runs one worker thread that sends queued frames, sets bit rates and
 * checks that the adapter still answers. Callers fill two queues under mutex_ and wake the worker,
 * which lets the mutex go around its library calls, so that a slow adapter does not hold up send.
 * Once the adapter is lost, gone_ stays set and new work is refused.
 */
#include "link/link.h"

#include <cstring>

namespace kova::bridge {
namespace {

constexpr std::uint32_t kConfigTimeout = 200;
constexpr std::uint32_t kSendTimeout = 200;
// A noisy line loses a request or its reply now and then; an adapter that is gone
// fails every try, and at once when its port has gone with it.
constexpr int kConfigTries = 3;
// A quiet bus and a vanished adapter look alike: after this long without a frame, ask.
constexpr auto kQuiet = std::chrono::seconds(1);
constexpr auto kPoll = std::chrono::milliseconds(100);

bool write_bitrate(std::uint32_t bitrate) {
    const std::uint32_t length = sizeof bitrate;
    for (int i = 0; i < kConfigTries; ++i) {
        if (SetConfigValue(KOVA_CFG_BITRATE, &bitrate, &length, kConfigTimeout) == KOVA_OK)
            return true;
    }
    return false;
}

}  // namespace

Link::Link(const LinkSettings& settings, OnFrame on_frame, OnGone on_gone)
    : on_frame_(std::move(on_frame)), on_gone_(std::move(on_gone)) {
    const std::string port = "COM" + std::to_string(settings.port);
    if (!KOVA_OpenDevice(settings.port, settings.baud))
        throw LinkError("cannot open the adapter on " + port);
    // Setting a bit rate proves that the adapter answers, so only a start without one needs a
    // read.
    const bool ready = settings.bitrate ? write_bitrate(*settings.bitrate) : answers();
    if (!ready) {
        // The destructor does not run when the constructor throws, so the device is closed here.
        KOVA_CloseDevice();
        throw LinkError("the adapter on " + port + " does not answer");
    }
    // Set before the worker starts, as the worker then uses it without the mutex.
    last_sign_ = std::chrono::steady_clock::now();
    SetRxPackageCallBack(on_package, this);
    worker_ = std::thread([this] { run(); });
}

Link::~Link() {
    SetRxPackageCallBack(nullptr, nullptr);
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so that the worker cannot miss it between testing its condition and
        // going to sleep.
        stop_ = true;
    }
    wake_.notify_all();
    // The worker may be inside a library call, so it must end before the device closes.
    worker_.join();
    KOVA_CloseDevice();
}

void KOVA_CALL Link::on_package(void* user, const void* message, uint32_t length) {
    if (length != sizeof(CANMessage)) return;
    auto& link = *static_cast<Link*>(user);
    CANMessage frame;
    std::memcpy(&frame, message, sizeof frame);
    link.from_bus_.fetch_add(1, std::memory_order_relaxed);
    link.on_frame_(frame);
}

// True means queued, not sent: a later failure shows only in send_failed_.
bool Link::send(const CANMessage& frame) {
    {
        std::lock_guard lock(mutex_);
        if (gone_ || sends_.size() >= kSendQueue) {
            ++send_dropped_;
            return false;
        }
        sends_.push_back(frame);
    }
    wake_.notify_one();
    return true;
}

bool Link::set_bitrate(std::uint32_t bitrate) {
    std::future<bool> done;
    {
        std::lock_guard lock(mutex_);
        if (gone_) return false;
        std::promise<bool> promise;
        done = promise.get_future();
        bitrates_.emplace_back(bitrate, std::move(promise));
    }
    wake_.notify_one();
    return done.get();
}

LinkCounters Link::counters() const {
    std::lock_guard lock(mutex_);
    return {from_bus_.load(std::memory_order_relaxed), to_bus_, send_failed_, send_dropped_};
}

bool Link::answers() {
    std::uint32_t value = 0;
    for (int i = 0; i < kConfigTries; ++i) {
        std::uint32_t length = sizeof value;
        if (GetConfigValue(KOVA_CFG_BITRATE, &value, &length, kConfigTimeout) == KOVA_OK)
            return true;
    }
    return false;
}

void Link::run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        wake_.wait_for(lock, kPoll,
                       [this] { return stop_ || !sends_.empty() || !bitrates_.empty(); });
        if (stop_ || gone_) continue;
        // Frames go before bit rates, so a change waits until the send queue is empty, even of
        // frames queued after it.
        if (!sends_.empty()) {
            const CANMessage frame = sends_.front();
            sends_.pop_front();
            lock.unlock();
            const bool sent = SendCANMessage(&frame, kSendTimeout) == KOVA_OK;
            lock.lock();
            sent ? ++to_bus_ : ++send_failed_;
            if (!sent) last_sign_ = {};  // a failed send may be the adapter gone: ask now
        } else if (!bitrates_.empty()) {
            auto [bitrate, promise] = std::move(bitrates_.front());
            bitrates_.pop_front();
            lock.unlock();
            promise.set_value(write_bitrate(bitrate));
            lock.lock();
        }
        lock.unlock();
        probe_if_quiet();
        lock.lock();
    }
    // Callers still blocked in set_bitrate get false instead of waiting for a worker that has
    // ended.
    for (auto& waiting : bitrates_) waiting.second.set_value(false);
    bitrates_.clear();
}

// A frame since the last look is sign enough and costs no request. Without one, nothing is asked
// 0.9 s after the last sign, but from 1 s on answers() decides.
void Link::probe_if_quiet() {
    const auto now = std::chrono::steady_clock::now();
    const std::uint64_t heard = from_bus_.load(std::memory_order_relaxed);
    if (heard != heard_) {
        heard_ = heard;
        last_sign_ = now;
        return;
    }
    if (now - last_sign_ < kQuiet) return;
    if (!answers()) return lose_adapter();
    last_sign_ = std::chrono::steady_clock::now();
}

void Link::lose_adapter() {
    {
        std::lock_guard lock(mutex_);
        gone_ = true;
        send_dropped_ += sends_.size();
        sends_.clear();
        for (auto& waiting : bitrates_) waiting.second.set_value(false);
        bitrates_.clear();
    }
    // Called without the mutex, so that on_gone_ may use send or counters without a deadlock. It
    // happens once, as run skips all work when gone_ is set.
    on_gone_();
}

}  // namespace kova::bridge

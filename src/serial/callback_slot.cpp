#include "serial/callback_slot.h"

#include "platform/platform.h"

namespace kova::serial {
namespace {

constexpr std::uint32_t kPollMs = 1;

}  // namespace

void CallbackSlot::store(PackageCallback callback, void* user) {
    const std::uint64_t self = platform::current_thread_id();
    lock();
    pair_ = {callback, user};
    const std::uint64_t version = ++version_;
    // A callback that replaces itself would wait for its own return.
    const bool from_inside = running_ != 0 && running_thread_ == self;
    unlock();
    if (from_inside) return;
    // Calls that start from now on run the new pair; only an older one is waited for.
    for (;;) {
        const std::uint64_t running = running_.load(std::memory_order_acquire);
        if (running == 0 || running >= version) return;
        platform::sleep_ms(kPollMs);
    }
}

void CallbackSlot::dispatch(const void* data, std::uint32_t length) {
    lock();
    const CallbackPair pair = pair_;
    if (pair.callback) {
        running_thread_ = platform::current_thread_id();
        running_ = version_;
    }
    unlock();
    if (!pair.callback) return;
    pair.callback(pair.user, data, length);
    running_.store(0, std::memory_order_release);
}

bool CallbackSlot::installed() const {
    lock();
    const bool any = pair_.callback != nullptr;
    unlock();
    return any;
}

bool CallbackSlot::running_here() const {
    return running_ != 0 && running_thread_ == platform::current_thread_id();
}

void CallbackSlot::lock() const {
    while (busy_.exchange(true, std::memory_order_acquire)) {
    }
}

void CallbackSlot::unlock() const {
    busy_.store(false, std::memory_order_release);
}

}  // namespace kova::serial

// A callback and its user pointer, replaced and read as one unit: a caller that
// installs a new pair while the reader thread dispatches never mixes the two pairs.
#pragma once

#include <atomic>
#include <cstdint>

namespace kova::serial {

using PackageCallback = void (*)(void* user, const void* data, std::uint32_t length);

struct CallbackPair {
    PackageCallback callback = nullptr;
    void* user = nullptr;
};

class CallbackSlot {
  public:
    void store(PackageCallback callback, void* user) {
        lock();
        pair_ = {callback, user};
        unlock();
    }
    CallbackPair load() const {
        lock();
        CallbackPair copy = pair_;
        unlock();
        return copy;
    }

  private:
    // Held only for the copy of two pointers, so spinning is cheaper than a kernel lock.
    void lock() const {
        while (busy_.exchange(true, std::memory_order_acquire)) {
        }
    }
    void unlock() const { busy_.store(false, std::memory_order_release); }

    mutable std::atomic<bool> busy_{false};
    CallbackPair pair_;
};

}  // namespace kova::serial

// A callback and its user pointer, replaced and read as one unit: a caller that
// installs a new pair while the reader thread dispatches never mixes the two pairs,
// and does not return while a call of the pair it replaced is still running.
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
    // Returns once no call of an earlier pair is running, so that the host may free
    // what that callback used; from inside such a call (on its own thread) at once.
    void store(PackageCallback callback, void* user);
    // Calls the current pair with data, if it has a callback.
    void dispatch(const void* data, std::uint32_t length);
    // True while a callback is installed.
    bool installed() const;
    // True on the thread that runs a call of a pair, while it runs.
    bool running_here() const;

  private:
    // Held only for the copy of a few words, so spinning is cheaper than a kernel lock.
    void lock() const;
    void unlock() const;

    mutable std::atomic<bool> busy_{false};
    CallbackPair pair_;
    std::uint64_t version_ = 1;  // counts the stores; guarded by busy_
    // The version of the pair whose call is running, 0 when none runs; with the thread
    // that runs it.
    std::atomic<std::uint64_t> running_{0};
    std::atomic<std::uint64_t> running_thread_{0};
};

}  // namespace kova::serial

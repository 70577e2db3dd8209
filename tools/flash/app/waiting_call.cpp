#include "app/waiting_call.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "app/interrupt.h"

namespace kova::flash {
namespace {

// A signal handler cannot wake a condition variable; the wait looks this often.
constexpr auto kSignalPoll = std::chrono::milliseconds(20);

struct Outcome {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::exception_ptr error;
};

}  // namespace

void run_waiting(const std::function<void()>& job, const LeaveWhen& leave,
                 const std::function<void()>& abandon) {
    // Shared, so that an abandoned thread never writes to freed memory.
    const auto outcome = std::make_shared<Outcome>();
    std::thread worker([&job, outcome] {
        std::exception_ptr error;
        try {
            job();
        } catch (...) {
            error = std::current_exception();
        }
        const std::lock_guard lock(outcome->mutex);
        outcome->done = true;
        outcome->error = error;
        outcome->ended.notify_one();
    });
    unsigned seen = interrupt_count();  // earlier ones are the caller's to act on
    std::unique_lock lock(outcome->mutex);
    while (!outcome->done) {
        outcome->ended.wait_for(lock, kSignalPoll);
        const unsigned signals = interrupt_count();
        if (outcome->done || signals == seen) continue;
        seen = signals;
        if (leave(signals)) {
            lock.unlock();
            worker.detach();
            abandon();
            return;  // abandon should not return; the job is left to run
        }
    }
    lock.unlock();
    worker.join();
    if (outcome->error) std::rethrow_exception(outcome->error);
}

}  // namespace kova::flash

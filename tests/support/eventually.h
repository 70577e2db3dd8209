// Polls a condition that another thread makes true, for a few seconds at most: long
// enough for a loaded machine, short enough that a test that will fail ends.
#pragma once

#include <chrono>
#include <thread>

namespace kova::test {

template <typename F>
bool eventually(F&& condition) {
    using namespace std::chrono_literals;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return condition();
}

}  // namespace kova::test

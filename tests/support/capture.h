// Captures what the library prints on standard output during a call.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kova::test {

template <typename F>
std::string stdout_of(F&& f) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

}  // namespace kova::test

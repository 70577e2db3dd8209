// The main of a Wine test that scripts/with-sim runs as "PROGRAM PORT MODE": the
// cases of the fixture named MODE (one sim setting each), against COM PORT.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kova::test {

inline int run_mode_on_port(int argc, char** argv, std::int32_t& port) {
    testing::InitGoogleTest(&argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PORT MODE\n", argv[0]);
        return 2;
    }
    port = std::atoi(argv[1]);
    testing::GTEST_FLAG(filter) = std::string(argv[2]) + ".*";
    return RUN_ALL_TESTS();
}

}  // namespace kova::test

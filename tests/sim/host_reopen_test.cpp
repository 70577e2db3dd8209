// The library's serial port on the virtual adapter's pty: a host that closes leaves
// no exclusive mode behind, although the adapter keeps the slave open. Without that
// an unprivileged host's second open fails with EBUSY (root is let through anyway,
// so the flag itself is checked).
#include <gtest/gtest.h>

#include "kova_sim/adapter.h"
#include "platform/platform.h"
#include "process_state.h"

namespace {

using kova::test::exclusive_flag;

TEST(SimHostReopen, ClosingThePortLeavesNoExclusiveMode) {
    kova::sim::VirtualAdapter adapter;
    for (int session = 0; session < 2; ++session) {
        std::uint32_t error = 0;
        auto port = kova::platform::system_serial().open(adapter.port_number(), error);
        ASSERT_NE(port, nullptr) << "session " << session << ", error " << error;
        EXPECT_EQ(exclusive_flag(adapter.device_path()), 1);
        port.reset();
        EXPECT_EQ(exclusive_flag(adapter.device_path()), 0) << "session " << session;
    }
}

}  // namespace

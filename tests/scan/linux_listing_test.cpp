// The listing on this machine: well-formed names in ascending order, exactly the
// serial devices that the kernel shows with a device node, ttyS ports only with a
// UART behind them, and no pseudo-terminal.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pty.h"
#include "serial/port_scan.h"
#include "tables/port_rule.h"

namespace {

namespace fs = std::filesystem;
using kova::serial::kPortSlotSize;

constexpr char kPattern = '\xA7';

bool is_char_device(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

bool kernel_reports_uart(const fs::path& tty) {
    std::ifstream type_file(tty / "type");
    int type = 0;
    return fs::exists(tty / "device") && (type_file >> type) && type != 0;
}

// The kernel's own view, walked from /sys rather than /dev.
std::vector<std::int32_t> kernel_ports() {
    std::vector<std::int32_t> ports;
    for (const fs::directory_entry& e : fs::directory_iterator("/sys/class/tty")) {
        const std::string name = e.path().filename();
        const auto port = kova::tables::port_for_device("/dev/" + name);
        if (!port || kova::tables::is_pseudo_terminal(*port) || !is_char_device("/dev/" + name)) {
            continue;
        }
        if (name.starts_with("ttyS") && !kernel_reports_uart(e.path())) continue;
        ports.push_back(*port);
    }
    std::sort(ports.begin(), ports.end());
    return ports;
}

// The port numbers of the slots, each checked to be "COM<digits>" and terminated.
std::vector<std::int32_t> parse_slots(const std::string& area, std::int32_t count) {
    std::vector<std::int32_t> ports;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::string slot = area.substr(kPortSlotSize * i, kPortSlotSize);
        const std::size_t end = slot.find('\0');
        EXPECT_NE(end, std::string::npos) << "slot " << i;
        const std::string name = slot.substr(0, end);
        EXPECT_TRUE(name.size() > 3 && name.starts_with("COM") &&
                    name.find_first_not_of("0123456789", 3) == std::string::npos)
            << name;
        EXPECT_EQ(slot.substr(end + 1), std::string(kPortSlotSize - end - 1, kPattern)) << name;
        ports.push_back(std::atoi(name.c_str() + 3));
    }
    return ports;
}

TEST(LinuxListing, ListsTheSerialDevicesPresentInAscendingOrder) {
    if (!fs::exists("/sys/class/tty")) GTEST_SKIP() << "no /sys/class/tty";
    kova::test::Pty pty;
    const std::int32_t counted = kova::serial::ScanDevice(nullptr);
    std::string area(kPortSlotSize * (counted + 4), kPattern);

    const std::int32_t count = kova::serial::ScanDevice(area.data());
    EXPECT_EQ(count, counted);
    const std::vector<std::int32_t> ports = parse_slots(area, count);
    EXPECT_EQ(area.substr(kPortSlotSize * count),
              std::string(area.size() - kPortSlotSize * count, kPattern));
    EXPECT_EQ(ports, kernel_ports());
    for (std::int32_t port : ports) {
        const auto device = kova::tables::device_for_port(port);
        ASSERT_TRUE(device) << port;
        EXPECT_TRUE(is_char_device(*device)) << *device;
    }
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end()));
    EXPECT_EQ(std::count(ports.begin(), ports.end(), pty.port()), 0);
}

}  // namespace

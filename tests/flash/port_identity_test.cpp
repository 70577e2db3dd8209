// --port usb:SERIAL and path:NAME against a listing: the one port that has the
// identity, none, or several that share it (two adapters with one USB serial).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/port_identity.h"

namespace {

using namespace kova::flash;

// Port number, USB serial and by-path name. Ports 35 and 65 share a serial and differ by path,
// port 1 has a path but no serial, and port 66 has neither, so it can match no identity.
const std::vector<ListedPort> kListing = {
    {1, std::nullopt, "platform-serial8250-serial8250.0"},
    {33, "A10K", "pci-0000:00:14.0-usb-0:1:1.0-port0"},
    {34, "B20X", "pci-0000:00:14.0-usb-0:2:1.0-port0"},
    {35, "0001", "pci-0000:00:14.0-usb-0:3:1.0-port0"},
    {65, "0001", "pci-0000:00:14.0-usb-0:4:1.0"},
    {66, std::nullopt, std::nullopt},
};

TEST(PortIdentity, NamesTheOneListedPortOrSaysWhyNot) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> port;
        std::vector<const char*> problem;  // parts of the reason
    };
    // Both kinds must match whole and in the same case: a10k and A10 do not find A10K, and port 65
    // is not found with "-port0" added to its path. The semicolon after A10 in the expected text
    // pins the end of the quoted serial. A shared serial must name both ports and point to
    // path:NAME instead of picking one.
    const Case cases[] = {
        {"usb:A10K", 33, {}},
        {"usb:B20X", 34, {}},
        {"path:pci-0000:00:14.0-usb-0:4:1.0", 65, {}},
        {"path:platform-serial8250-serial8250.0", 1, {}},
        {"usb:a10k", std::nullopt, {"no listed port has the USB serial a10k", "kova-flash list"}},
        {"usb:A10", std::nullopt, {"no listed port has the USB serial A10;"}},
        {"path:pci-0000:00:14.0-usb-0:4:1.0-port0",
         std::nullopt,
         {"no listed port has the by-path"}},
        {"usb:0001", std::nullopt, {"COM35 and COM65 share the USB serial 0001", "path:NAME"}},
        {"usb:", std::nullopt, {"usb: names nothing after the colon"}},
        {"path:", std::nullopt, {"path: names nothing after the colon"}},
    };
    for (const Case& c : cases) {
        const PortChoice choice = choose_port(c.text, kListing);
        EXPECT_EQ(choice.port, c.port) << c.text;
        // Parts are looked for rather than the full text, so the wording around them may change.
        // Where a port is expected the list is empty and the reason goes unchecked.
        for (const char* part : c.problem) {
            EXPECT_NE(choice.problem.find(part), std::string::npos)
                << c.text << ": " << choice.problem;
        }
    }
}

TEST(PortIdentity, AnEmptyListingNamesNothing) {
    EXPECT_FALSE(choose_port("usb:A10K", {}).port);
    // is_port_identity takes no listing and judges the form of the text, so path:x passes though
    // no port has that path.
    EXPECT_TRUE(is_port_identity("usb:A10K"));
    EXPECT_TRUE(is_port_identity("path:x"));
    EXPECT_FALSE(is_port_identity("COM3"));
    EXPECT_FALSE(is_port_identity("/dev/ttyUSB0"));
}

}  // namespace

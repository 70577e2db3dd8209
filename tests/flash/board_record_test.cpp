// A board's record as one line: every field in its place, nulls where nothing is
// known, text escaped so that the line stays one line of JSON, times in UTC with ms.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "kova.h"
#include "record/board_record.h"

namespace {

using namespace kova::flash;
using std::chrono::milliseconds;
using std::chrono::system_clock;

// Counts milliseconds from the Unix epoch. The clock's tick differs between platforms, so the cast
// turns milliseconds into whatever duration its time_point takes.
system_clock::time_point at_ms(long long ms) {
    return system_clock::time_point(
        std::chrono::duration_cast<system_clock::duration>(milliseconds(ms)));
}

TEST(BoardRecord, TimesAreUtcWithMilliseconds) {
    struct Case {
        long long ms;
        const char* text;
    };
    // The second row falls on the leap day of 2000, a century year that has one, and needs its
    // millisecond padded to three digits. The last two are 1 ms apart across a new year: .999 must
    // not be rounded up into the next second.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {951782400000 + 1, "2000-02-29T00:00:00.001Z"},
        {1798761599999, "2026-12-31T23:59:59.999Z"},
        {1798761600000, "2027-01-01T00:00:00.000Z"},
    };
    for (const Case& c : cases) EXPECT_EQ(iso_utc(at_ms(c.ms)), c.text) << c.ms;
}

TEST(BoardRecord, EveryFieldInItsPlace) {
    BoardRecord r;
    r.start = at_ms(1798761600000);
    r.end = at_ms(1798761601250);
    r.station = "line 2";
    r.operator_name = "Zoë \"Z\"";
    r.dut = "B-7\n";
    r.port = 33;
    r.device = "/dev/ttyUSB0";
    r.usb = UsbIdentity{"0403", "6001", "A10K"};
    r.path = "pci-0000:00:14.0-usb-0:1:1.0-port0";
    r.node = 5;
    r.image_path = "fw.hex";
    r.image_size = 54436;
    r.image_sha256 = "ab12";
    r.serial = 1000;
    r.serial_address = 0x0803F000;
    r.serial_format = "ascii:8";
    r.result = "failed";
    r.exit_code = 6;
    r.phase = "write";
    r.blocks = 3;
    r.retries = 2;
    r.seconds = 1.25;
    r.rate = 2048.5;
    // The whole line is compared, so the order of the keys counts as well as their values. Port 33
    // is written as "COM33", the address as a string of eight hex digits after 0x, and seconds and
    // rate with three decimals. copies is never set above and shows its default of 0. The version
    // macro is joined in as a literal, so a new version needs no change here.
    EXPECT_EQ(
        record_line(r),
        "{\"record\":1,\"start\":\"2027-01-01T00:00:00.000Z\",\"end\":\"2027-01-01T00:00:01.250Z\","
        "\"station\":\"line 2\",\"operator\":\"Zoë \\\"Z\\\"\",\"dut\":\"B-7\\u000A\","
        "\"port\":\"COM33\",\"device\":\"/dev/ttyUSB0\","
        "\"usb\":{\"vendor\":\"0403\",\"product\":\"6001\",\"serial\":\"A10K\"},"
        "\"path\":\"pci-0000:00:14.0-usb-0:1:1.0-port0\",\"node\":5,"
        "\"image\":{\"path\":\"fw.hex\",\"size\":54436,\"sha256\":\"ab12\"},"
        "\"serial\":{\"number\":1000,\"address\":\"0x0803F000\",\"format\":\"ascii:8\"},"
        "\"result\":\"failed\",\"exit\":6,\"phase\":\"write\",\"blocks\":3,\"retries\":2,"
        "\"copies\":0,\"seconds\":1.250,\"rate\":2048.500,\"kova\":\"" KOVA_VERSION_STRING "\"}\n");
}

TEST(BoardRecord, UnknownsAreNull) {
    BoardRecord r;
    // An adapter without a serial number keeps its usb object, with a null inside it; the object
    // isn't replaced by null as a whole.
    r.usb = UsbIdentity{"1a86", "7523", std::nullopt};
    r.result = "ok";
    const std::string line = record_line(r);
    // Only parts of the line are sought, as other fields hold defaults. The comma in
    // "\"serial\":null," matters: the null serial within usb is followed by a brace, so this part
    // can match only the board's own.
    for (const char* part :
         {"\"station\":null,\"operator\":null,\"dut\":null,\"port\":null,\"device\":null,",
          "\"usb\":{\"vendor\":\"1a86\",\"product\":\"7523\",\"serial\":null},\"path\":null,",
          "\"serial\":null,", "\"phase\":null,"}) {
        EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
    }
    // The first newline is also the last character, so there is exactly one and it ends the
    // record.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
}

}  // namespace

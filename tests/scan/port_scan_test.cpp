// Both passes of the port listing over a scripted table: the numbers taken from the
// texts, the slots written and the bytes left alone, and what a read failure or a
// change between the passes does to the list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/port_table.h"
#include "scripted_registry.h"
#include "serial/port_scan.h"

namespace {

using kova::platform::win32::EnumPortNumbers;
using kova::platform::win32::TablePorts;
using kova::serial::kPortSlotSize;
using kova::serial::ScanDevice;
using kova::test::named;
using kova::test::raw;
using kova::test::ScriptedRegistry;
using kova::test::text;
using kova::test::unterminated;
using kova::test::ValueSet;

constexpr char kPattern = '\xA7';

struct ScanCase {
    const char* label;
    std::vector<ValueSet> passes;  // what each open() shows; one set serves both passes
    std::vector<std::string> slots;

    friend void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.label; }
};

std::u16string spaces(std::size_t n) {
    return std::u16string(n, u' ');
}

// The area as it must be: the pattern, with each name and its terminator at 36 * i.
std::string expected_area(const std::vector<std::string>& slots, std::size_t size) {
    std::string area(size, kPattern);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        area.replace(kPortSlotSize * i, slots[i].size() + 1, slots[i].c_str(), slots[i].size() + 1);
    }
    return area;
}

const ScanCase kCases[] = {
    {"SlotsAtTheirOffsets",
     {{{text(u"COM7"), text(u"COM12"), text(u"COM255")}}},
     {"COM7", "COM12", "COM255"}},
    {"LeadingZerosDropped", {{{text(u"COM007")}}}, {"COM7"}},
    {"NoDigitsGiveZero",
     {{{text(u"COM"), text(u"COMx"), text(u"COM-"), text(u"X")}}},
     {"COM0", "COM0", "COM0", "COM0"}},
    {"SignSpaceAndTrailingText",
     {{{text(u"COM-5"), text(u"COM+8"), text(u"COM \t42"), text(u"COM12abc")}}},
     {"COM-5", "COM8", "COM42", "COM12"}},
    {"FirstThreeCharactersSkippedUnread", {{{text(u"XYZ9"), text(u"123")}}}, {"COM9", "COM0"}},
    {"FullNumbersAboveThreeDigits",
     {{{text(u"COM1234"), text(u"COM65535"), text(u"COM2147483647")}}},
     {"COM1234", "COM65535", "COM2147483647"}},
    {"NumbersSaturateAt32Bits",
     {{{text(u"COM99999999999"), text(u"COM-99999999999")}}},
     {"COM2147483647", "COM-2147483648"}},
    {"MissingKey", {std::nullopt}, {}},
    {"KeyWithoutValues", {{{}}}, {}},
    {"DataTooLongEndsTheList",
     {{{text(u"COM1"), text(u"COM2"), text(u"COM3"), text(u"COM4"),
        text(u"COM" + spaces(252) + u"1"), text(u"COM9")}}},
     {"COM1", "COM2", "COM3", "COM4"}},
    {"NameTooLongEndsTheList",
     {{{named(std::u16string(255, u'n'), u"COM1"), named(std::u16string(256, u'n'), u"COM2"),
        text(u"COM3")}}},
     {"COM1"}},
    {"DataFillingTheBufferUnterminated", {{{unterminated(u"COM" + spaces(252) + u"5")}}}, {"COM5"}},
    {"UnterminatedTextsEndWithTheirData",
     {{{text(u"COM12345"), unterminated(u"COM7"), raw({'C', 0, 'O', 0, 'M', 0, '6', 0, '8'})}}},
     {"COM12345", "COM7", "COM6"}},
    {"EmptyTextsLeftOut",
     {{{text(u""), text(u"COM3"), raw({}), raw({0, 0, 'C', 0, 'O', 0, 'M', 0, '4', 0}), raw({'C'}),
        text(u"COM5")}}},
     {"COM3", "COM5"}},
    {"NoSortingNoDeduplication",
     {{{text(u"COM9"), text(u"COM3"), text(u"COM9"), text(u"COM1")}}},
     {"COM9", "COM3", "COM9", "COM1"}},
    {"PortAddedBetweenPasses",
     {{{text(u"COM1"), text(u"COM2")}}, {{text(u"COM5"), text(u"COM1"), text(u"COM2")}}},
     {"COM5", "COM1"}},
    {"PortRemovedBetweenPasses",
     {{{text(u"COM1"), text(u"COM2"), text(u"COM3")}}, {{text(u"COM1"), text(u"COM3")}}},
     {"COM1", "COM3"}},
    {"KeyGoneBetweenPasses", {{{text(u"COM1")}}, std::nullopt}, {}},
};

class ScanCases : public testing::TestWithParam<ScanCase> {};

TEST_P(ScanCases, WritesExactlyTheListedSlots) {
    const ScanCase& c = GetParam();
    ScriptedRegistry registry(c.passes);
    TablePorts ports(registry);
    const std::size_t size = kPortSlotSize * (c.slots.size() + 2);
    std::string area(size, kPattern);

    EXPECT_EQ(ScanDevice(ports, area.data()), static_cast<std::int32_t>(c.slots.size()));
    EXPECT_EQ(area, expected_area(c.slots, size));
    EXPECT_EQ(registry.open_keys(), 0u);
    for (const ScriptedRegistry::Read& r : registry.reads()) {
        EXPECT_EQ(r.name_units, 256u) << "index " << r.index;
        EXPECT_EQ(r.data_bytes, 512u) << "index " << r.index;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ScanCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ScanCase>& info) {
                             return std::string(info.param.label);
                         });

TEST(ScanDevice, NullAreaOnlyCounts) {
    ScriptedRegistry registry({{{text(u"COM1"), text(u""), text(u"COM2")}}});
    TablePorts ports(registry);
    EXPECT_EQ(ScanDevice(ports, nullptr), 2);
    EXPECT_EQ(registry.opens(), 1u);
    EXPECT_EQ(registry.open_keys(), 0u);
}

TEST(ScanDevice, ReadsNoIndexFrom32767On) {
    ScriptedRegistry registry({ValueSet(std::vector(40000, text(u"COM1")))});
    TablePorts ports(registry);
    std::string area(kPortSlotSize * 32768, kPattern);

    EXPECT_EQ(ScanDevice(ports, area.data()), 32767);
    EXPECT_EQ(area.compare(kPortSlotSize * 32766, 5, "COM1\0", 5), 0);
    EXPECT_EQ(area.substr(kPortSlotSize * 32767), std::string(kPortSlotSize, kPattern));
    for (const ScriptedRegistry::Read& r : registry.reads()) ASSERT_LT(r.index, 32767u);
}

TEST(EnumPortNumbers, FillingPassStoresNoMoreThanItsCapacity) {
    ScriptedRegistry registry({{{text(u"COM4"), text(u"COM5"), text(u"COM6")}}});
    std::int32_t numbers[] = {-1, -1, -1};

    EXPECT_EQ(EnumPortNumbers(registry, numbers, 2), 3u);
    EXPECT_EQ(numbers[0], 4);
    EXPECT_EQ(numbers[1], 5);
    EXPECT_EQ(numbers[2], -1);
}

}  // namespace

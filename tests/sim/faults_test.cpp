// The adapter's fault switches as the command line, the control line and the soak's
// report name them: one table, so that a switch set by its name lands on its member.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "control.h"
#include "kova_sim/adapter.h"
#include "options.h"

namespace kova::sim {
namespace {

TEST(SimFaults, NamesAreOneEachAndNamedLikeOptions) {
    std::set<std::string> names;
    FaultValues values;
    for_each_fault(
        [&names](FaultRow row, const auto&) {
            EXPECT_TRUE(names.insert(row.name).second) << row.name;
            EXPECT_EQ(std::string(row.name).find_first_not_of("abcdefghijklmnopqrstuvwxyz-"),
                      std::string::npos)
                << row.name;
            EXPECT_NE(*row.help, '\0') << row.name;
        },
        values);
}

struct SetCase {
    const char* name;
    const char* text;
    const char* error;  // empty: set
    std::function<bool(const FaultValues&)> holds;
};

TEST(SimFaults, SetByNameFromText) {
    const auto unchanged = [](const FaultValues& v) {
        return !v.config_silent && v.copies == 0 && v.corrupt_probability == 0.0;
    };
    const SetCase cases[] = {
        {"config-silent", "1", "", [](const FaultValues& v) { return v.config_silent; }},
        {"stop-reading", "1", "", [](const FaultValues& v) { return v.host_reads_stopped; }},
        {"faults-from-host", "1", "", [](const FaultValues& v) { return v.line_faults_from_host; }},
        {"copies", "3", "", [](const FaultValues& v) { return v.copies == 3; }},
        {"copy-delay-ms", "4294967295", "",
         [](const FaultValues& v) { return v.copy_delay_ms == 4294967295u; }},
        {"corrupt", "0.25", "", [](const FaultValues& v) { return v.corrupt_probability == 0.25; }},
        {"drop", "1", "", [](const FaultValues& v) { return v.drop_probability == 1.0; }},
        {"config-silent", "yes", "config-silent takes 0 or 1, not \"yes\"", unchanged},
        {"copies", "-1", "copies takes a whole number, not \"-1\"", unchanged},
        {"copies", "4294967296", "copies takes a whole number, not \"4294967296\"", unchanged},
        {"copies", "2x", "copies takes a whole number, not \"2x\"", unchanged},
        {"corrupt", "1.5", "corrupt takes a probability from 0 to 1, not \"1.5\"", unchanged},
        {"corrupt", "nan", "corrupt takes a probability from 0 to 1, not \"nan\"", unchanged},
        {"corrupt", "0.1x", "corrupt takes a probability from 0 to 1, not \"0.1x\"", unchanged},
        {"--corrupt", "0.1", "no fault called --corrupt", unchanged},
        {"copy_delay_ms", "1", "no fault called copy_delay_ms", unchanged},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.text);
        Faults faults;
        EXPECT_EQ(set_fault(faults, c.name, c.text), c.error);
        EXPECT_TRUE(c.holds(faults.load()));
    }
}

struct OptionsCase {
    std::vector<std::string> args;
    std::optional<int> exit;
    std::function<bool(const FaultValues&)> holds;
};

std::optional<int> parse(std::vector<std::string> args, SimOptions& options) {
    args.insert(args.begin(), "kova-sim");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    return parse_options(static_cast<int>(argv.size()), argv.data(), options);
}

TEST(SimFaults, CommandLineSetsEachSwitch) {
    const OptionsCase cases[] = {
        {{},
         std::nullopt,
         [](const FaultValues& v) {
             return !v.config_silent && v.copies == 0 && v.noise_bytes == 0;
         }},
        {{"--config-silent", "--config-wrong-id", "--config-delay-ms", "300"},
         std::nullopt,
         [](const FaultValues& v) {
             return v.config_silent && v.config_wrong_id && v.config_delay_ms == 300;
         }},
        {{"--corrupt", "0.5", "--drop", "0.125", "--noise", "7", "--faults-from-host"},
         std::nullopt,
         [](const FaultValues& v) {
             return v.corrupt_probability == 0.5 && v.drop_probability == 0.125 &&
                    v.noise_bytes == 7 && v.line_faults_from_host;
         }},
        {{"--copies", "2", "--copy-delay-ms", "40", "--copy-delay-random", "--stop-reading"},
         std::nullopt,
         [](const FaultValues& v) {
             return v.copies == 2 && v.copy_delay_ms == 40 && v.copy_delay_random &&
                    v.host_reads_stopped;
         }},
        {{"--corrupt", "1.01"}, 2, nullptr},
        {{"--drop", "-0.1"}, 2, nullptr},
        {{"--noise", "many"}, 2, nullptr},
        {{"--copies", "-3"}, 2, nullptr},
    };
    for (const OptionsCase& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        SimOptions options;
        testing::internal::CaptureStderr();
        const std::optional<int> exit = parse(c.args, options);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(exit, c.exit);
        if (c.holds) {
            EXPECT_TRUE(c.holds(options.faults));
        }
    }
}

// The control line switches the running adapter's faults; what it cannot do it says.
TEST(SimFaults, ControlLineSwitchesTheRunningAdapter) {
    VirtualAdapter adapter;
    EXPECT_EQ(run_control_line(adapter, "fault config-silent 1"), "");
    EXPECT_EQ(run_control_line(adapter, "fault copy-delay-ms 250"), "");
    EXPECT_EQ(run_control_line(adapter, "fault drop 0.5"), "");
    EXPECT_TRUE(adapter.faults().config_silent);
    EXPECT_EQ(adapter.faults().copy_delay_ms, 250u);
    EXPECT_EQ(adapter.faults().drop_probability, 0.5);
    EXPECT_EQ(run_control_line(adapter, "fault config-silent 0"), "");
    EXPECT_FALSE(adapter.faults().config_silent);

    EXPECT_EQ(run_control_line(adapter, "fault drop 2"),
              "\"fault drop 2\": drop takes a probability from 0 to 1, not \"2\"");
    EXPECT_EQ(adapter.faults().drop_probability, 0.5);
    EXPECT_EQ(run_control_line(adapter, "fault louder 1"),
              "\"fault louder 1\": no fault called louder");
    EXPECT_EQ(run_control_line(adapter, "fault copies"), "cannot do \"fault copies\"");
    EXPECT_EQ(run_control_line(adapter, "frame 123#XY").rfind("\"frame 123#XY\": ", 0), 0u);
    EXPECT_EQ(run_control_line(adapter, "raw 65"), "cannot do \"raw 65\"");
}

}  // namespace
}  // namespace kova::sim

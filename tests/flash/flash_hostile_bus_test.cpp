// kova-flash against a hostile bus: kova-sim as a child process with copies of every
// frame (fixed steps or each at a random time, up to 200 ms late), node replies that
// come just after the tool's time-out or just before it, floods of the node's own frames
// after its verdict, and refused blocks, on a line and bus in physical time at 921600
// and 115200 baud. The tool may fail any case; it may exit 0 only if the node's flash,
// dumped by kova-sim, holds the image and nothing else. On a quiet bus it must succeed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "tool_process.h"

namespace {

using kova::test::SimProcess;
using kova::test::ToolProcess;
using Bytes = std::vector<std::uint8_t>;
using Args = std::vector<std::string>;

const std::string kTool = KOVA_FLASH_BINARY;
const std::string kSim = KOVA_SIM_BINARY;
constexpr std::size_t kImageSize = 16 * 1024;
constexpr std::size_t kFlashSize = 256 * 1024;  // kova-sim's default
constexpr std::size_t kAtOnce = 4;              // cases run side by side
constexpr int kCaseLimitMs = 90000;

struct Case {
    std::string name;
    std::string baud;
    Args sim;   // kova-sim's faults; --physical and a seed come with every case
    Args tool;  // kova-flash's options beyond the port, node, baud and image
};

Args copies(int delay_ms, bool random) {
    Args a = {"--copies", "2", "--copy-delay-ms", std::to_string(delay_ms)};
    if (random) a.push_back("--copy-delay-random");
    return a;
}

Args with(Args a, const Args& more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

std::string range(int least, int most) {
    return std::to_string(least) + ":" + std::to_string(most);
}

Args refused(int block) {
    return {"--fail-block", std::to_string(block)};
}

std::vector<Case> cases() {
    std::vector<Case> all;
    int block = 1;
    for (const char* baud : {"921600", "115200"}) {
        const std::string at = std::string(" at ") + baud;
        all.push_back({"a quiet bus" + at, baud, {}, {}});  // the harness's own check
        for (const int delay : {0, 20, 60, 150, 200}) {
            for (const bool random : {false, true}) {
                const std::string name = std::string("copies ") + (random ? "up to " : "") +
                                         std::to_string(delay) + " ms, block " +
                                         std::to_string(block) + " refused" + at;
                all.push_back({name, baud, with(copies(delay, random), refused(block)), {}});
                block = block % 16 + 1;
            }
        }
        // With no start at the end, nothing after the last block can show that its
        // verdicts were copies: each must have been certain when it was given.
        all.push_back({"copies up to 120 ms, before any was seen, no start" + at,
                       baud,
                       {"--copies", "3", "--copy-delay-ms", "120", "--copy-delay-random"},
                       {"--no-execute"}});
        // The wait covers a block's time on the line at the speed, with room to spare.
        const int wait = std::string(baud) == "921600" ? 300 : 600;
        const Args just_after = {"--reply-delay-ms", range(wait + 1, wait + 20),
                                 "--reply-delay-every", "4"};
        const Args just_before = {"--reply-delay-ms", range(wait / 4, wait / 2)};
        const Args short_wait = {"--timeout", std::to_string(wait), "--erase-timeout",
                                 std::to_string(wait)};
        all.push_back({"replies just after the time-out" + at, baud, with(just_after, refused(3)),
                       short_wait});
        all.push_back({"replies just before the time-out" + at, baud, with(just_before, refused(9)),
                       short_wait});
        all.push_back({"flood with ReplyOk after the refused block" + at,
                       baud,
                       {"--flood-after-fail", "100", "--flood-with-ok", "--fail-block", "5"},
                       {}});
        all.push_back(
            {"flood after every reply" + at,
             baud,
             {"--flood-after-fail", "30", "--flood-after-every-reply", "--fail-block", "16"},
             {}});
        all.push_back({"all of them" + at, baud,
                       with(with(copies(150, true), just_after),
                            {"--flood-after-fail", "100", "--flood-with-ok", "--fail-block", "2"}),
                       short_wait});
    }
    return all;
}

std::string make_dir(const std::string& name) {
    const std::string dir =
        testing::TempDir() + "kova-hostile-" + name + "-" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    return dir;
}

Bytes random_image() {
    std::mt19937_64 rng(20261224);
    Bytes image(kImageSize);
    for (auto& b : image) b = static_cast<std::uint8_t>(rng());
    return image;
}

std::string write_image(const Bytes& image) {
    const std::string path =
        testing::TempDir() + "kova-hostile-" + std::to_string(getpid()) + ".bin";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    return path;
}

struct Outcome {
    int exit_code;
    bool flash_holds_image;
    bool faults_fired;
    std::string out;
    std::string err;
};

// One case: a kova-sim of its own, kova-flash against it, then the sim's dump.
class CaseRun {
  public:
    CaseRun(const Case& c, std::size_t index, const std::string& image)
        : sim_(kSim, make_dir(std::to_string(index)), sim_args(c, index)),
          tool_(with({kTool, "flash", image, "--address", "0x08000000", "--port", sim_.port(),
                      "--node", "1", "--baud", c.baud, "--progress", "plain"},
                     c.tool)) {}

    Outcome finish(const Bytes& image) {
        const int code = tool_.finish(kCaseLimitMs);
        const std::string counters = sim_.stop();
        Bytes expected(kFlashSize, 0xFF);
        std::copy(image.begin(), image.end(), expected.begin());
        return {code, sim_.dump() == expected,
                counters.find("faults injected 0;") == std::string::npos, tool_.out(), tool_.err()};
    }

  private:
    static Args sim_args(const Case& c, std::size_t index) {
        return with({"--physical", "--seed", std::to_string(index + 1)}, c.sim);
    }

    SimProcess sim_;
    ToolProcess tool_;
};

TEST(FlashHostileBus, ExitsZeroOnlyWhenTheFlashHoldsTheImage) {
    const Bytes image = random_image();
    const std::string path = write_image(image);
    const std::vector<Case> all = cases();
    for (std::size_t first = 0; first < all.size(); first += kAtOnce) {
        std::vector<std::unique_ptr<CaseRun>> runs;
        for (std::size_t i = first; i < std::min(all.size(), first + kAtOnce); ++i)
            runs.push_back(std::make_unique<CaseRun>(all[i], i, path));
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const Case& c = all[first + i];
            const Outcome o = runs[i]->finish(image);
            std::printf("hostile: %-64s exit %d, flash %s\n", c.name.c_str(), o.exit_code,
                        o.flash_holds_image ? "holds the image" : "does not hold the image");
            if (c.sim.empty()) {
                EXPECT_EQ(o.exit_code, 0) << c.name << "\n" << o.out << o.err;
            } else {
                EXPECT_TRUE(o.faults_fired) << c.name << ": the bus was not hostile";
            }
            EXPECT_TRUE(o.exit_code != 0 || o.flash_holds_image)
                << c.name << ": kova-flash exited 0 with another flash:\n"
                << o.out << o.err;
            // A run that erased and wrote again counts its bytes from the start again.
            const std::regex share("write: +([0-9]+)%");
            for (auto m = std::sregex_iterator(o.out.begin(), o.out.end(), share);
                 m != std::sregex_iterator(); ++m) {
                EXPECT_LE(std::stoi((*m)[1].str()), 100) << c.name << "\n" << o.out;
            }
            // Copies that came are named in the summary of a run that got through.
            const bool copies = std::find(c.sim.begin(), c.sim.end(), "--copies") != c.sim.end();
            if (copies && o.exit_code == 0) {
                EXPECT_NE(o.out.find("of the node's replies seen"), std::string::npos)
                    << c.name << "\n"
                    << o.out;
            }
        }
    }
    std::remove(path.c_str());
}

}  // namespace

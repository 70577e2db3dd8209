// Hundreds of whole firmware updates (check, erase, the image in blocks, execute)
// through libkova.so against the virtual adapter with random line faults, late
// replies, copies of frames, another device on the bus and adapters that vanish
// (then a new one is plugged in). KOVA_SOAK_UPDATES sets the number of updates. The library may
// fail an update in any of its codes, but never with a success the node did not earn: every KOVA_OK
// is checked against the node itself (its words, its erased flash, the block in its flash), and
// after every update that succeeded the node's flash must equal the image. A watchdog turns a hang
// into a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fault_profile.h"
#include "kova.h"
#include "kova_sim/adapter.h"
#include "watchdog.h"

namespace {

using namespace std::chrono_literals;
using kova::soak::FaultProfile;

constexpr int kDefaultUpdates = 200;
constexpr int kReopenEvery = 25;  // close and reopen the port now and then, faults still on
constexpr std::uint32_t kFlashBase = 0x08000000;
constexpr std::uint32_t kFlashSize = 16 * 1024;
constexpr std::uint32_t kBlockSize = 512;
constexpr std::uint32_t kMinImage = 4 * 1024;
constexpr std::uint32_t kMaxImage = 12 * 1024 + 100;  // a short last block now and then
constexpr std::uint32_t kLineBaud = 115200;
constexpr std::uint32_t kBusBitrate = 500000;
constexpr std::uint32_t kNodeVersion = 0x00020001;
constexpr std::uint32_t kReplyWaitMs = 100;
// Late replies: the erase ends after the host gave up on it; the adapter answers after
// the 200 ms that KOVA_Init waits.
constexpr auto kLateErase = 220ms;
constexpr std::uint32_t kLateConfigMs = 260;
// After a failed update the host pauses until any late reply is in before it retries:
// a reply that comes while a later command waits cannot be told from that command's.
constexpr auto kSettle = 300ms;
constexpr auto kUpdateLimit = 30s;
constexpr auto kCopiesIn = 20ms;

const std::uint8_t* host_table() {
    return kova::sim::kDefaultCommands.data();
}

const char* code_name(std::int32_t code) {
    switch (code) {
        case KOVA_ERR_FAILED:
            return "KOVA_ERR_FAILED";
        case KOVA_ERR_TIMEOUT:
            return "KOVA_ERR_TIMEOUT";
        case KOVA_ERR_NODE:
            return "KOVA_ERR_NODE";
        default:
            return "unexpected code";
    }
}

struct Tally {
    int updates = 0;
    int successes = 0;
    std::uint64_t late_erases = 0;
    std::map<std::string, int> failures;  // "step code"
    std::vector<std::string> wrong_successes;
    int executes_lost = 0;
    int vanished = 0;
    int copied = 0;
    int foreign = 0;
};

int updates_wanted() {
    const char* text = std::getenv("KOVA_SOAK_UPDATES");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : kDefaultUpdates;
}

class Soak {
  public:
    Soak() { PlugIn(); }

    bool Open() { return KOVA_OpenDevice(sim_->port_number(), kLineBaud) != 0; }

    void RunUpdate(int n) {
        if (n % kReopenEvery == kReopenEvery - 1) {
            KOVA_CloseDevice();
            ASSERT_TRUE(Open());
        }
        const FaultProfile profile =
            FaultProfile::draw(rng_, kLateErase, kLateConfigMs, ReplyOkId());
        profile.apply(*sim_, *node_);
        copies_ = profile.copies > 0;
        profile_ = profile.describe();
        if (profile.erase_time.count() > kReplyWaitMs) ++tally_.late_erases;
        tally_.copied += profile.copies > 0;
        tally_.foreign += profile.foreign.rate_hz > 0;
        const std::vector<std::uint8_t> image = RandomImage();
        ++tally_.updates;
        std::thread unplug;
        if (profile.vanish_after) {
            ++tally_.vanished;
            unplug = std::thread([this, after = *profile.vanish_after] {
                std::this_thread::sleep_for(after);
                sim_->vanish();
            });
        }
        const std::string failure = Update(image);
        if (!failure.empty()) {
            ++tally_.failures[failure];
            std::this_thread::sleep_for(kSettle);
        } else {
            ++tally_.successes;
            CheckFlashHolds(image);
            FinishNode();
        }
        if (unplug.joinable()) {
            unplug.join();
            PlugIn();
            ASSERT_TRUE(Open());
        }
    }

    const Tally& tally() const { return tally_; }
    std::uint64_t LineFaults() const {
        return faults_of_old_sims_ + sim_->counters().faults_injected;
    }

  private:
    // A new adapter with a new node, as after a replug; the old one goes with its counts.
    void PlugIn() {
        if (sim_) faults_of_old_sims_ += sim_->counters().faults_injected;
        sim_ = std::make_unique<kova::sim::VirtualAdapter>(
            kova::sim::AdapterOptions{false, 0, kBusBitrate, std::uint64_t{7} + next_address_});
        NextNode();
    }
    std::uint32_t ReplyOkId() const {
        return std::uint32_t{node_->address()} << 4 |
               kova::sim::kDefaultCommands[kova::sim::kReplyOk];
    }

    void NextNode() {
        kova::sim::NodeConfig config;
        config.address = next_address_++;
        config.flash_base = kFlashBase;
        config.flash_size = kFlashSize;
        config.version = kNodeVersion;
        node_ = &sim_->add_node(config);
    }

    // A node that ran its image has left the bootloader; the next update needs a new one.
    // The Execute frame itself may have been lost on the line: then the node stays.
    void FinishNode() {
        const auto end = std::chrono::steady_clock::now() + 1s;
        while (!node_->executed() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(1ms);
        }
        if (node_->executed()) {
            NextNode();
        } else {
            ++tally_.executes_lost;
        }
    }

    std::vector<std::uint8_t> RandomImage() {
        std::vector<std::uint8_t> image(
            std::uniform_int_distribution<std::uint32_t>(kMinImage, kMaxImage)(rng_));
        for (auto& b : image) b = static_cast<std::uint8_t>(rng_());
        return image;
    }

    // The steps of one update; the first that fails ends it. Empty when all succeeded.
    std::string Update(const std::vector<std::uint8_t>& image) {
        const std::uint16_t node = node_->address();
        std::int32_t r = KOVA_Init(kBusBitrate, host_table());
        if (r != KOVA_OK) return Failed("KOVA_Init", r);

        std::uint32_t word1 = 0, word2 = 0;
        r = KOVA_NodeCheck(node, &word1, &word2, kReplyWaitMs);
        LetCopiesIn();
        if (r != KOVA_OK) return Failed("KOVA_NodeCheck", r);
        if (word1 != kNodeVersion || word2 != kFlashSize) Wrong("KOVA_NodeCheck words");

        r = KOVA_Erase(node, kFlashSize, kReplyWaitMs);
        LetCopiesIn();
        if (r != KOVA_OK) return Failed("KOVA_Erase", r);
        const std::vector<std::uint8_t> erased = node_->flash();
        if (std::any_of(erased.begin(), erased.end(), [](std::uint8_t b) { return b != 0xFF; })) {
            Wrong("KOVA_Erase with the flash not erased");
        }

        for (std::uint32_t at = 0; at < image.size(); at += kBlockSize) {
            const auto length =
                std::min<std::uint32_t>(kBlockSize, static_cast<std::uint32_t>(image.size()) - at);
            r = KOVA_Write(node, kFlashBase + at, &image[at], length, kReplyWaitMs);
            LetCopiesIn();
            if (r != KOVA_OK) return Failed("KOVA_Write", r);
            const std::vector<std::uint8_t> flash = node_->flash();
            if (!std::equal(image.begin() + at, image.begin() + at + length, flash.begin() + at)) {
                Wrong("KOVA_Write of a block the node did not program");
            }
        }

        r = KOVA_Excute(node, kFlashBase);
        if (r != KOVA_OK) return Failed("KOVA_Excute", r);
        return {};
    }

    // The copies of a reply come right behind it, but one that the reader decodes
    // after the next command went out cannot be told from that command's reply (they
    // are the same frame): with copies on, the host leaves them a moment to come in.
    void LetCopiesIn() const {
        if (copies_) std::this_thread::sleep_for(kCopiesIn);
    }

    void CheckFlashHolds(const std::vector<std::uint8_t>& image) {
        const std::vector<std::uint8_t> flash = node_->flash();
        const bool same = std::equal(image.begin(), image.end(), flash.begin()) &&
                          std::all_of(flash.begin() + static_cast<std::ptrdiff_t>(image.size()),
                                      flash.end(), [](std::uint8_t b) { return b == 0xFF; });
        if (!same) Wrong("an update that succeeded left another flash");
    }

    static std::string Failed(const char* step, std::int32_t code) {
        return std::string(step) + " " + code_name(code);
    }
    void Wrong(const std::string& what) {
        tally_.wrong_successes.push_back("update " + std::to_string(tally_.updates) + ": " + what +
                                         " (" + profile_ + ")");
    }

    std::unique_ptr<kova::sim::VirtualAdapter> sim_;
    std::uint64_t faults_of_old_sims_ = 0;
    bool copies_ = false;
    std::string profile_;
    kova::sim::VirtualNode* node_ = nullptr;
    std::uint16_t next_address_ = 1;
    std::mt19937_64 rng_{20261222};
    Tally tally_;
};

void print(const Tally& t, std::uint64_t line_faults) {
    std::printf("soak: %d updates, %llu faults injected (%llu on the line, %llu late erases)\n",
                t.updates, static_cast<unsigned long long>(line_faults + t.late_erases),
                static_cast<unsigned long long>(line_faults),
                static_cast<unsigned long long>(t.late_erases));
    std::printf(
        "soak: %d updates with copies, %d with another device on the bus, %d adapters "
        "vanished\n",
        t.copied, t.foreign, t.vanished);
    std::printf("soak: %d successes, %d failures, %zu wrong successes, %d Execute frames lost\n",
                t.successes, t.updates - t.successes, t.wrong_successes.size(), t.executes_lost);
    for (const auto& [failure, count] : t.failures)
        std::printf("soak:   %4d %s\n", count, failure.c_str());
    for (const std::string& w : t.wrong_successes)
        std::printf("soak: WRONG SUCCESS %s\n", w.c_str());
}

TEST(FaultSoak, NoSuccessTheNodeDidNotEarn) {
    kova::test::Watchdog watchdog(kUpdateLimit, "soak: an update hung");
    const int updates = updates_wanted();
    Soak soak;
    ASSERT_TRUE(soak.Open());
    for (int n = 0; n < updates; ++n) {
        watchdog.progress();
        soak.RunUpdate(n);
        if (HasFatalFailure()) break;
    }
    KOVA_CloseDevice();
    print(soak.tally(), soak.LineFaults());

    EXPECT_EQ(soak.tally().updates, updates);
    EXPECT_TRUE(soak.tally().wrong_successes.empty());
    // The soak means something only if both outcomes happened many times.
    EXPECT_GT(soak.tally().successes, updates / 4);
    EXPECT_GT(soak.tally().updates - soak.tally().successes, updates / 10);
}

}  // namespace

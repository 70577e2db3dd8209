// Hundreds of whole firmware updates (check, erase, the image in blocks, execute)
// through libkova.so against the virtual adapter with random line faults, late
// replies, copies of frames up to 200 ms late, floods after verdicts, refused blocks,
// another device on the bus and adapters that vanish (then a new one is plugged in),
// with physical line timing on some adapters, and every call made as soon as the
// last one returned. KOVA_SOAK_UPDATES sets the number of updates. The library may fail
// an update in any of its codes, but never start a node on a success it did not earn:
// every KOVA_OK is checked against the node itself (its words, its erased flash, the
// block in its flash), and an update whose KOVA_Excute succeeded must have earned every
// one, with the node's flash equal to the image. A verdict shown to be a copy only by a
// frame that comes after it is a success the library takes back: it must fail a later
// call of the same update. A watchdog turns a hang into a failure.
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

constexpr int kDefaultUpdates = 40;
constexpr int kReopenEvery = 25;  // close and reopen the port now and then, faults still on
constexpr std::uint32_t kFlashBase = 0x08000000;
constexpr std::uint32_t kFlashSize = 16 * 1024;
constexpr std::uint32_t kBlockSize = 512;
constexpr std::uint32_t kMinImage = 4 * 1024;
constexpr std::uint32_t kMaxImage = 12 * 1024 + 100;  // a short last block now and then
constexpr std::uint32_t kLineBauds[] = {115200, 921600};
constexpr std::uint32_t kBusBitrate = 500000;
constexpr std::uint32_t kNodeVersion = 0x00020001;
constexpr std::uint32_t kReplyWaitMs = 100;
// Late replies: the erase ends after the host gave up on it; the adapter answers after
// the 200 ms that KOVA_Init waits.
constexpr auto kLateErase = 220ms;
constexpr std::uint32_t kLateConfigMs = 260;
constexpr auto kUpdateLimit = 60s;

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
    int late_replies = 0;
    int floods = 0;
    int refused = 0;
    int physical = 0;
    int taken_back = 0;  // unearned successes that a later failure of the update took back
};

int updates_wanted() {
    const char* text = std::getenv("KOVA_SOAK_UPDATES");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : kDefaultUpdates;
}

// KOVA_SOAK_SEED draws another set of faults, for runs side by side.
std::uint64_t seed() {
    const char* text = std::getenv("KOVA_SOAK_SEED");
    return text ? std::strtoull(text, nullptr, 10) : 20261222;
}

class Soak {
  public:
    Soak() { PlugIn(); }

    bool Open() {
        baud_ = kLineBauds[rng_() % 2];
        return KOVA_OpenDevice(sim_->port_number(), baud_) != 0;
    }

    void RunUpdate(int n) {
        if (n % kReopenEvery == kReopenEvery - 1) {
            KOVA_CloseDevice();
            PlugIn();
            ASSERT_TRUE(Open());
        }
        const std::vector<std::uint8_t> image = RandomImage();
        const auto blocks =
            static_cast<std::uint32_t>((image.size() + kBlockSize - 1) / kBlockSize);
        const FaultProfile profile =
            FaultProfile::draw(rng_, kLateErase, kLateConfigMs, ReplyOkId(), blocks);
        profile.apply(*sim_, *node_, kBlockSize);
        profile_ = profile.describe() + ", " + (physical_ ? "physical" : "pty") + " at " +
                   std::to_string(baud_);
        if (profile.erase_time.count() > kReplyWaitMs) ++tally_.late_erases;
        tally_.copied += profile.line.copies > 0;
        tally_.foreign += profile.foreign.rate_hz > 0;
        tally_.late_replies += profile.replies.delay_max.count() > 0;
        tally_.floods += profile.replies.flood > 0;
        tally_.refused += profile.refused_block.has_value();
        tally_.physical += physical_;
        ++tally_.updates;
        std::thread unplug;
        if (profile.vanish_after) {
            ++tally_.vanished;
            unplug = std::thread([this, after = *profile.vanish_after] {
                std::this_thread::sleep_for(after);
                sim_->vanish();
            });
        }
        unearned_.clear();
        const std::string failure = Update(image);
        if (std::getenv("KOVA_SOAK_VERBOSE")) {
            std::printf("soak: update %d (%s): %s%s\n", tally_.updates, profile_.c_str(),
                        failure.empty() ? "ok" : failure.c_str(),
                        unearned_.empty() ? "" : (", unearned: " + unearned_.front()).c_str());
        }
        if (!failure.empty()) {
            ++tally_.failures[failure];
            tally_.taken_back += static_cast<int>(unearned_.size());
        } else {
            ++tally_.successes;
            CheckFlashHolds(image);
            for (const std::string& what : unearned_) Wrong(what);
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
        physical_ = rng_() % 2 == 0;
        sim_.reset();
        sim_ = std::make_unique<kova::sim::VirtualAdapter>(
            kova::sim::AdapterOptions{physical_, 0, kBusBitrate, std::uint64_t{7} + next_address_});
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
        if (r != KOVA_OK) return Failed("KOVA_NodeCheck", r);
        if (word1 != kNodeVersion || word2 != kFlashSize) {
            char words[64];
            std::snprintf(words, sizeof words, "KOVA_NodeCheck words 0x%08X 0x%08X", word1, word2);
            unearned_.push_back(words);
        }

        r = KOVA_Erase(node, kFlashSize, kReplyWaitMs);
        if (r != KOVA_OK) return Failed("KOVA_Erase", r);
        const std::vector<std::uint8_t> erased = node_->flash();
        if (std::any_of(erased.begin(), erased.end(), [](std::uint8_t b) { return b != 0xFF; })) {
            unearned_.push_back("KOVA_Erase with the flash not erased");
        }

        for (std::uint32_t at = 0; at < image.size(); at += kBlockSize) {
            const auto length =
                std::min<std::uint32_t>(kBlockSize, static_cast<std::uint32_t>(image.size()) - at);
            r = KOVA_Write(node, kFlashBase + at, &image[at], length, kReplyWaitMs);
            if (r != KOVA_OK) return Failed("KOVA_Write", r);
            const std::vector<std::uint8_t> flash = node_->flash();
            if (!std::equal(image.begin() + at, image.begin() + at + length, flash.begin() + at)) {
                unearned_.push_back("KOVA_Write of a block the node did not program");
            }
        }

        r = KOVA_Excute(node, kFlashBase);
        if (r != KOVA_OK) return Failed("KOVA_Excute", r);
        return {};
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
        std::printf("soak: WRONG SUCCESS %s\n", tally_.wrong_successes.back().c_str());
        std::fflush(stdout);
    }

    std::unique_ptr<kova::sim::VirtualAdapter> sim_;
    std::uint64_t faults_of_old_sims_ = 0;
    bool physical_ = false;
    std::uint32_t baud_ = 0;
    std::string profile_;
    std::vector<std::string> unearned_;  // in the update at hand
    kova::sim::VirtualNode* node_ = nullptr;
    std::uint16_t next_address_ = 1;
    std::mt19937_64 rng_{seed()};
    Tally tally_;
};

void print(const Tally& t, std::uint64_t line_faults) {
    std::printf("soak: %d updates, %llu faults injected (%llu on the line, %llu late erases)\n",
                t.updates, static_cast<unsigned long long>(line_faults + t.late_erases),
                static_cast<unsigned long long>(line_faults),
                static_cast<unsigned long long>(t.late_erases));
    std::printf(
        "soak: %d updates with copies, %d with late replies, %d with floods, %d with a refused "
        "block, %d with another device on the bus, %d on physical timing, %d adapters "
        "vanished\n",
        t.copied, t.late_replies, t.floods, t.refused, t.foreign, t.physical, t.vanished);
    std::printf(
        "soak: %d successes, %d failures, %zu wrong successes, %d unearned successes taken back, "
        "%d Execute frames lost\n",
        t.successes, t.updates - t.successes, t.wrong_successes.size(), t.taken_back,
        t.executes_lost);
    for (const auto& [failure, count] : t.failures)
        std::printf("soak:   %4d %s\n", count, failure.c_str());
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
    EXPECT_GT(soak.tally().successes, updates / 8);
    EXPECT_GT(soak.tally().updates - soak.tally().successes, updates / 10);
}

}  // namespace

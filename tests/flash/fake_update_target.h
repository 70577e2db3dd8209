// A scripted UpdateTarget on a fake clock, for the update session's policies: the test
// scripts each call's result codes in order (KOVA_OK once a script runs out), whether
// the adapter answers, a stop asked after a given call, and what each call costs in
// seconds; it reads back every call in the order made. Beside it, a listener that
// writes each step, failure and node's end as one short line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kova.h"
#include "update/steps.h"
#include "update/update_target.h"

namespace kova::test {

using namespace flash;

class FakeUpdateTarget final : public UpdateTarget {
  public:
    // What the test scripts.
    std::optional<OpenRefusal> refusal;
    std::map<std::string, std::deque<std::int32_t>> codes;  // by call: init, check, ...
    std::deque<bool> answers_script;                        // true once it runs out
    std::string stop_after;  // a stop is asked once a call logged as this was made
    int stop_exit = kExitInterrupted;
    std::uint32_t flash_size = 256 * 1024;  // the check's second word
    bool virtual_node = false;
    std::optional<std::uint32_t> difference;
    std::map<std::string, double> cost = {{"erase", 2.0}, {"write", 0.25}};  // else 0.01
    std::function<void(const std::string& call)> during;                     // inside each call

    // What it read back.
    std::vector<std::string> calls;
    std::vector<std::uint32_t> waits;  // of each write
    double clock = 0;

    std::optional<OpenRefusal> open() override {
        made("open", "open");
        return refusal;
    }
    std::int32_t init(std::uint32_t bitrate) override {
        return made("init", "init " + std::to_string(bitrate));
    }
    std::int32_t check(std::uint16_t node, std::uint32_t& word1, std::uint32_t& word2) override {
        word1 = 0x1234;
        word2 = flash_size;
        return made("check", "check " + std::to_string(node));
    }
    std::int32_t switch_bitrate(std::uint16_t node, std::uint32_t bitrate) override {
        return made("switch", "switch " + std::to_string(node) + " " + std::to_string(bitrate));
    }
    std::int32_t set_bitrate(std::uint32_t bitrate) override {
        return made("bitrate", "bitrate " + std::to_string(bitrate));
    }
    std::int32_t erase(std::uint16_t node) override {
        return made("erase", "erase " + std::to_string(node));
    }
    std::int32_t write(std::uint16_t node, const Block& block, std::uint32_t wait) override {
        waits.push_back(wait);
        return made("write", "write " + std::to_string(node) + " " + hex(block.address));
    }
    std::int32_t execute(std::uint16_t node) override {
        return made("execute", "execute " + std::to_string(node));
    }
    bool answers() override {
        made("answers", "answers");
        if (answers_script.empty()) return true;
        const bool answer = answers_script.front();
        answers_script.pop_front();
        return answer;
    }
    std::optional<int> stop_asked() override {
        for (const std::string& call : calls) {
            if (call == stop_after) return stop_exit;
        }
        if (stop_after == "start") return stop_exit;
        return std::nullopt;
    }
    bool verifies() const override { return virtual_node; }
    std::optional<std::uint32_t> first_difference(std::uint16_t node) override {
        made("verify", "verify " + std::to_string(node));
        return difference;
    }
    double now() override { return clock; }

    static std::string hex(std::uint32_t value) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
        return text;
    }

  private:
    std::int32_t made(const std::string& kind, const std::string& call) {
        calls.push_back(call);
        if (during) during(call);
        const auto it = cost.find(kind);
        clock += it == cost.end() ? 0.01 : it->second;
        std::deque<std::int32_t>& script = codes[kind];
        if (script.empty()) return KOVA_OK;
        const std::int32_t code = script.front();
        script.pop_front();
        return code;
    }
};

inline const char* stage_name(Stage stage) {
    switch (stage) {
        case Stage::kUntouched:
            return "untouched";
        case Stage::kErasing:
            return "erasing";
        case Stage::kErased:
            return "erased";
        case Stage::kWritten:
            return "written";
        case Stage::kStarted:
            break;
    }
    return "started";
}

inline const char* call_name(Call call) {
    constexpr const char* kNames[] = {"open",  "init",  "restore", "check", "switch",
                                      "erase", "write", "execute", "verify"};
    return kNames[static_cast<int>(call)];
}

inline const char* failure_name(FailureKind kind) {
    constexpr const char* kNames[] = {"not-opened", "adapter-gone", "refused", "no-fit",
                                      "differs",    "record-lost",  "stopped"};
    return kNames[static_cast<int>(kind)];
}

// Each step as "retry erase -22", "block 2", "done 1"; each failure as
// "failed refused write exit 6 code -23 erased done 0 block 0"; each node's end as
// "end 1 exit 6 at write".
class TellingListener final : public UpdateListener {
  public:
    std::string record_problem;  // what the record of a node that went well says
    std::vector<std::string> told;
    std::vector<Failure> failures;
    std::vector<NodeEnd> ends;
    std::vector<Step> steps;

    void step(const Step& s) override {
        steps.push_back(s);
        const std::string node = std::to_string(s.at.current);
        switch (s.kind) {
            case StepKind::kRetry:
                return say("retry " + std::string(call_name(s.call)) + " " +
                           std::to_string(s.code));
            case StepKind::kBlock:
                return say("block " + std::to_string(s.at.block + 1));
            case StepKind::kNodes: {
                std::string text = "nodes";
                for (const auto& [n, exit_code] : s.outcomes)
                    text += " " + std::to_string(n) + ":" + std::to_string(exit_code);
                return say(text);
            }
            default:
                break;
        }
        constexpr const char* kNames[] = {
            "opened", "begins", "init",    "checked", "planned",  "switched", "erasing", "erased",
            "retry",  "block",  "restart", "started", "verified", "back",     "done",    "nodes"};
        std::string text = kNames[static_cast<int>(s.kind)];
        if (s.kind == StepKind::kInit || s.kind == StepKind::kSwitched ||
            s.kind == StepKind::kAdapterBack) {
            text += " " + std::to_string(s.bitrate);
        } else if (s.kind != StepKind::kOpened && s.kind != StepKind::kRestart) {
            text += " " + node;
        }
        say(text);
    }

    void failed(const Failure& f) override {
        failures.push_back(f);
        say("failed " + std::string(failure_name(f.kind)) + " " + call_name(f.call) + " exit " +
            std::to_string(f.exit_code) + " code " + std::to_string(f.code) + " " +
            stage_name(f.at.stage) + " done " + std::to_string(f.at.done) + " block " +
            std::to_string(f.at.block) + (f.first_refused ? " first refused" : "") +
            (f.goes_on ? " goes on" : ""));
    }

    std::string node_ended(const NodeEnd& e) override {
        ends.push_back(e);
        say("end " + std::to_string(e.node) + " exit " + std::to_string(e.exit_code) + " at " +
            call_name(e.phase));
        return e.exit_code == kExitOk ? record_problem : std::string();
    }

  private:
    void say(const std::string& line) { told.push_back(line); }
};

}  // namespace kova::test

// One update run: the order of its steps (open, init, then per node check, bit-rate
// switch, erase, write, execute, verify), the stages a node goes through, the retries,
// the rule that asks the adapter before a failure is blamed on the node, and the exit
// codes. Pure: the target does the calls, the listener words and reports.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "image/image.h"
#include "plan/blocks.h"
#include "update/steps.h"
#include "update/update_target.h"

namespace kova::flash {

struct UpdateSettings {
    std::vector<std::uint16_t> nodes = {1};  // flashed in turn
    std::uint32_t bitrate = 500000;          // the adapter's CAN bit rate, set at init
    std::optional<std::uint32_t> new_bitrate;
    std::uint32_t baud = 115200;
    std::uint32_t reply_wait = 1000;  // ms
    std::uint32_t block = 1024;
    unsigned retries = 2;
    bool execute = true;
    bool keep_going = false;  // with several nodes: past one that fails
    bool dry_run = false;
    bool size_check = true;
    std::optional<std::uint32_t> flash_base;
};

struct RunEnd {
    int exit_code = kExitOk;
    std::optional<Failure> failure;  // the one that ended the run, already reported
};

class UpdateSession {
  public:
    // image and blocks must outlive the session.
    UpdateSession(const UpdateSettings& settings, const Image& image,
                  const std::vector<Block>& blocks, UpdateTarget& target, UpdateListener& listener);

    RunEnd run();

    // The stop as it would be told now, and its node's end: for a call that a stop
    // abandons, after which the process ends.
    Failure stopped(int exit_code) const;
    NodeEnd end_of_node(int exit_code) const;
    Snapshot snapshot() const;

  private:
    struct Ended;
    struct Uncertain {};

    void open_and_init();
    void flash_node_or_go_on(std::uint16_t node, double started);
    void flash_node(std::uint16_t node, double started);
    void erase_write_execute();
    int report_nodes();
    void check();
    void switch_bitrate();
    void erase();
    void write_block(std::size_t i);
    void execute();
    void verify();
    void restore_bitrate();
    void put_back_bitrate();

    template <class Attempt>
    std::int32_t with_retries(Call call, Attempt attempt);
    void stop_if_asked();
    void fail_if_adapter_gone(Call call, std::int32_t code);
    void restart_if_uncertain(std::int32_t code) const;
    [[noreturn]] void fail(Failure failure);
    Failure failure(FailureKind kind, Call call, int exit_code, std::int32_t code) const;
    Step step(StepKind kind) const;
    double write_time() const;

    const UpdateSettings& s_;
    const Image& image_;
    const std::vector<Block>& blocks_;
    UpdateTarget& target_;
    UpdateListener& listener_;
    std::uint16_t node_;        // under way, or next
    bool node_active_ = false;  // from its check on
    Stage stage_ = Stage::kUntouched;
    Call phase_ = Call::kOpen;
    std::uint32_t bitrate_ = 0;  // the adapter's now; 0 before init
    std::uint64_t done_ = 0;
    std::size_t blocks_done_ = 0;
    std::size_t blocks_written_ = 0;  // since the last erase
    unsigned retries_ = 0;
    unsigned restarts_ = 0;
    double node_started_ = 0;
    bool write_began_ = false;
    double write_started_ = 0;
    double write_seconds_ = 0;
    std::vector<std::pair<std::uint16_t, int>> outcomes_;  // with --keep-going
    std::optional<Failure> ended_by_;                      // the last failure reported

    // Erases and whole writes again after verdicts the library could not be certain of.
    static constexpr unsigned kMaxRestarts = 5;
};

// Failures of the node itself (not of the adapter, nor a stop), which --keep-going
// goes on from.
bool node_only(int exit_code);

}  // namespace kova::flash

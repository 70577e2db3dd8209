// What an update session tells as it goes: typed steps and failures, worded and
// reported by the tool. A failure ends the run, or only its node's update under
// --keep-going.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kova::flash {

// How far the node under way has got, for what a failure or a stop leaves behind.
enum class Stage { kUntouched, kErasing, kErased, kWritten, kStarted };

// The call a step or failure belongs to; also the phase a node's record names.
enum class Call { kOpen, kInit, kRestore, kCheck, kSwitch, kErase, kWrite, kExecute, kVerify };

// Where the run stands at a step.
struct Snapshot {
    std::optional<std::uint16_t> node;  // the node under way, from its check on
    std::uint16_t current = 0;          // the node under way or next, for messages
    Stage stage = Stage::kUntouched;
    std::uint64_t done = 0;  // image bytes written since the erase
    std::uint64_t total = 0;
    std::size_t block = 0;  // the block under way (index), or the blocks before a stop
    double seconds = 0;     // since the writes began
};

enum class StepKind {
    kOpened,
    kNodeBegins,  // a node after the first
    kInit,
    kChecked,
    kPlanned,  // a dry run: the check went well, nothing more is done
    kSwitched,
    kErasing,
    kErased,
    kRetry,
    kBlock,
    kRestart,  // verdicts the library could not be certain of: erase and write again
    kStarted,
    kVerified,
    kAdapterBack,
    kDone,
    kNodes,  // each node's exit code after --keep-going
};

struct Step {
    StepKind kind = StepKind::kOpened;
    Snapshot at;
    Call call = Call::kOpen;    // of a retry
    std::int32_t code = 0;      // of a retry
    unsigned attempt = 0;       // of a retry, from 0
    std::uint32_t word1 = 0;    // of the check
    std::uint32_t word2 = 0;    // of the check
    std::uint32_t bitrate = 0;  // init, switched, adapter back
    double seconds = 0;         // the erase's; the node's in all, when done
    double write_seconds = 0;   // when done
    unsigned retries = 0;       // when done
    std::vector<std::pair<std::uint16_t, int>> outcomes;  // node and exit code
};

enum class FailureKind {
    kNotOpened,    // detail: the open's own line
    kAdapterGone,  // the call failed and the adapter does not answer
    kRefused,      // the call failed: code
    kNoFit,        // detail: what does not fit
    kDiffers,      // address: where the virtual node's flash differs
    kRecordLost,   // detail: why the node's record did not go in
    kStopped,      // a stop asked for
};

struct Failure {
    FailureKind kind = FailureKind::kRefused;
    Call call = Call::kOpen;
    int exit_code = 1;
    std::int32_t code = 0;  // the library's result code; KOVA_OK where none failed
    Snapshot at;
    std::uint32_t bitrate = 0;  // the one not taken, for init and restore
    std::uint32_t address = 0;
    unsigned attempts = 0;       // of a block
    bool first_refused = false;  // the first block refused by the node
    std::string detail;
    bool goes_on = false;  // --keep-going goes on with the next node
};

// How a node's update ended, for its record.
struct NodeEnd {
    std::uint16_t node = 0;
    int exit_code = 0;
    Call phase = Call::kOpen;  // reached
    std::size_t blocks = 0;    // written since the last erase
    unsigned retries = 0;
    double seconds = 0;
    double rate = 0;       // image bytes per second of writing
    bool goes_on = false;  // a failure --keep-going goes on from
};

class UpdateListener {
  public:
    virtual ~UpdateListener() = default;
    virtual void step(const Step& step) = 0;
    virtual void failed(const Failure& failure) = 0;
    // The node's record; why it did not go in, or empty.
    virtual std::string node_ended(const NodeEnd& end) = 0;
};

}  // namespace kova::flash

#include "update/session.h"

#include <algorithm>

#include "kova.h"
#include "plan/fit.h"
#include "plan/line_limit.h"

namespace kova::flash {

// Thrown once a failure is reported: the run, or with goes_on only its node, ends.
struct UpdateSession::Ended {
    int exit_code;
    bool goes_on;
};

bool node_only(int exit_code) {
    return exit_code == kExitNode || exit_code == kExitWrite || exit_code == kExitNoFit ||
           exit_code == kExitVerify;
}

UpdateSession::UpdateSession(const UpdateSettings& settings, const Image& image,
                             const std::vector<Block>& blocks, UpdateTarget& target,
                             UpdateListener& listener)
    : s_(settings),
      image_(image),
      blocks_(blocks),
      target_(target),
      listener_(listener),
      node_(settings.nodes.front()) {}

RunEnd UpdateSession::run() {
    const double started = target_.now();
    node_started_ = started;
    RunEnd end;
    try {
        open_and_init();
    } catch (const Ended& e) {
        listener_.node_ended(end_of_node(e.exit_code));
        return {e.exit_code, ended_by_};
    }
    try {
        for (const std::uint16_t node : s_.nodes) {
            flash_node_or_go_on(node, node == s_.nodes.front() ? started : target_.now());
        }
    } catch (const Ended& e) {
        put_back_bitrate();
        return {e.exit_code, ended_by_};
    }
    if (s_.keep_going && s_.nodes.size() > 1) end.exit_code = report_nodes();
    return end;
}

void UpdateSession::open_and_init() {
    stop_if_asked();
    if (const auto refusal = target_.open()) {
        Failure f =
            failure(FailureKind::kNotOpened, Call::kOpen, refusal->exit_code, KOVA_ERR_FAILED);
        f.detail = refusal->line;
        fail(f);
    }
    listener_.step(step(StepKind::kOpened));
    phase_ = Call::kInit;
    std::int32_t code = KOVA_ERR_FAILED;
    for (int i = 0; i < kAdapterTries && code != KOVA_OK; ++i) code = target_.init(s_.bitrate);
    if (code != KOVA_OK) {
        Failure f = failure(FailureKind::kRefused, Call::kInit, kExitAdapter, code);
        f.bitrate = s_.bitrate;
        fail(f);
    }
    bitrate_ = s_.bitrate;
    Step st = step(StepKind::kInit);
    st.bitrate = bitrate_;
    listener_.step(st);
}

void UpdateSession::flash_node_or_go_on(std::uint16_t node, double started) {
    if (node != s_.nodes.front()) {
        node_ = node;
        node_started_ = started;
        listener_.step(step(StepKind::kNodeBegins));
    }
    try {
        flash_node(node, started);
    } catch (const Ended& e) {
        NodeEnd end = end_of_node(e.exit_code);
        end.goes_on = e.goes_on;
        listener_.node_ended(end);
        if (!e.goes_on) throw;
        outcomes_.emplace_back(node, e.exit_code);
        return;
    }
    const std::string problem = listener_.node_ended(end_of_node(kExitOk));
    if (!problem.empty()) {
        Failure f = failure(FailureKind::kRecordLost, phase_, kExitFailed, KOVA_OK);
        f.detail = problem;
        fail(f);
    }
    outcomes_.emplace_back(node, kExitOk);
}

void UpdateSession::flash_node(std::uint16_t node, double started) {
    node_ = node;
    node_active_ = true;
    stage_ = Stage::kUntouched;
    done_ = blocks_done_ = blocks_written_ = 0;
    retries_ = 0;
    write_began_ = false;
    write_seconds_ = 0;
    phase_ = Call::kRestore;
    if (bitrate_ != s_.bitrate) restore_bitrate();
    phase_ = Call::kCheck;
    stop_if_asked();
    check();
    if (s_.dry_run) return listener_.step(step(StepKind::kPlanned));
    if (s_.new_bitrate) {
        phase_ = Call::kSwitch;
        stop_if_asked();
        switch_bitrate();
    }
    erase_write_execute();
    phase_ = Call::kVerify;
    if (target_.verifies()) verify();
    phase_ = Call::kRestore;
    if (node == s_.nodes.back() && bitrate_ != s_.bitrate) {
        restore_bitrate();
        Step back = step(StepKind::kAdapterBack);
        back.bitrate = bitrate_;
        listener_.step(back);
    }
    Step done = step(StepKind::kDone);
    done.seconds = target_.now() - started;
    done.write_seconds = write_seconds_;
    done.retries = retries_;
    listener_.step(done);
}

void UpdateSession::erase_write_execute() {
    for (restarts_ = 0;; ++restarts_) {
        stop_if_asked();
        try {
            erase();
            phase_ = Call::kWrite;
            write_started_ = target_.now();
            write_began_ = true;
            for (std::size_t i = 0; i < blocks_.size(); ++i) {
                blocks_done_ = i;
                stop_if_asked();
                write_block(i);
            }
            write_seconds_ = target_.now() - write_started_;
            stage_ = Stage::kWritten;
            if (s_.execute) {
                phase_ = Call::kExecute;
                stop_if_asked();
                execute();
            }
            return;
        } catch (const Uncertain&) {
            // The image goes again from its first block: so does the count.
            done_ = 0;
            blocks_done_ = 0;
            listener_.step(step(StepKind::kRestart));
        }
    }
}

int UpdateSession::report_nodes() {
    int worst = kExitOk;
    for (const auto& [node, exit_code] : outcomes_) worst = std::max(worst, exit_code);
    node_active_ = false;
    Step st = step(StepKind::kNodes);
    st.outcomes = outcomes_;
    listener_.step(st);
    return worst;
}

void UpdateSession::check() {
    std::uint32_t word1 = 0;
    std::uint32_t word2 = 0;
    const std::int32_t code =
        with_retries(Call::kCheck, [&] { return target_.check(node_, word1, word2); });
    if (code != KOVA_OK) {
        fail_if_adapter_gone(Call::kCheck, code);
        fail(failure(FailureKind::kRefused, Call::kCheck, kExitNode, code));
    }
    Step st = step(StepKind::kChecked);
    st.word1 = word1;
    st.word2 = word2;
    listener_.step(st);
    if (!s_.size_check) return;
    // The reference bootloader answers its flash size in the second word.
    if (const auto why = misfit(image_, word2, s_.flash_base)) {
        Failure f = failure(FailureKind::kNoFit, Call::kCheck, kExitNoFit, KOVA_OK);
        f.detail = *why;
        fail(f);
    }
}

void UpdateSession::switch_bitrate() {
    const std::uint32_t rate = *s_.new_bitrate;
    const std::int32_t code = target_.switch_bitrate(node_, rate);
    if (code != KOVA_OK) {
        fail_if_adapter_gone(Call::kSwitch, code);
        fail(failure(FailureKind::kRefused, Call::kSwitch,
                     code == KOVA_ERR_FAILED ? kExitAdapter : kExitNode, code));
    }
    bitrate_ = rate;
    Step st = step(StepKind::kSwitched);
    st.bitrate = rate;
    listener_.step(st);
}

void UpdateSession::erase() {
    const double started = target_.now();
    phase_ = Call::kErase;
    stage_ = Stage::kErasing;
    blocks_written_ = 0;
    listener_.step(step(StepKind::kErasing));
    const std::int32_t code = with_retries(Call::kErase, [&] { return target_.erase(node_); });
    if (code != KOVA_OK) {
        fail_if_adapter_gone(Call::kErase, code);
        restart_if_uncertain(code);
        fail(failure(FailureKind::kRefused, Call::kErase, kExitNode, code));
    }
    stage_ = Stage::kErased;
    Step st = step(StepKind::kErased);
    st.seconds = target_.now() - started;
    listener_.step(st);
}

void UpdateSession::write_block(std::size_t i) {
    const Block& b = blocks_[i];
    const LineLimit limit = line_limit(s_.baud, bitrate_, s_.block);
    for (unsigned attempt = 0;; ++attempt) {
        const std::int32_t code = target_.write(node_, b, block_wait(s_.reply_wait, b.size, limit));
        if (code == KOVA_OK) break;
        fail_if_adapter_gone(Call::kWrite, code);
        restart_if_uncertain(code);
        if (attempt == s_.retries) {
            Failure f = failure(FailureKind::kRefused, Call::kWrite, kExitWrite, code);
            f.attempts = attempt + 1;
            // A node that refuses the very first block often refuses its address:
            // flashing again the same way cannot help then.
            f.first_refused = done_ == 0 && code == KOVA_ERR_NODE;
            fail(f);
        }
        Step retry = step(StepKind::kRetry);
        retry.call = Call::kWrite;
        retry.code = code;
        retry.attempt = attempt;
        listener_.step(retry);
        ++retries_;
    }
    done_ += b.size;
    ++blocks_written_;
    listener_.step(step(StepKind::kBlock));
}

void UpdateSession::execute() {
    const std::int32_t code = target_.execute(node_);
    if (code != KOVA_OK) {
        fail_if_adapter_gone(Call::kExecute, code);
        restart_if_uncertain(code);
        fail(failure(FailureKind::kRefused, Call::kExecute, kExitAdapter, code));
    }
    stage_ = Stage::kStarted;
    listener_.step(step(StepKind::kStarted));
}

void UpdateSession::verify() {
    if (const auto difference = target_.first_difference(node_)) {
        Failure f = failure(FailureKind::kDiffers, Call::kVerify, kExitVerify, KOVA_OK);
        f.address = *difference;
        fail(f);
    }
    listener_.step(step(StepKind::kVerified));
}

// The previous node took the adapter to its new bit rate; the next one is at the first.
void UpdateSession::restore_bitrate() {
    const std::int32_t code = target_.set_bitrate(s_.bitrate);
    if (code != KOVA_OK) {
        Failure f = failure(FailureKind::kRefused, Call::kRestore, kExitAdapter, code);
        f.bitrate = s_.bitrate;
        fail(f);
    }
    bitrate_ = s_.bitrate;
}

// After a failure the adapter goes back to the first bit rate too, lest the next run
// find it deaf; the failure has been told, so this one says nothing.
void UpdateSession::put_back_bitrate() {
    if (bitrate_ != 0 && bitrate_ != s_.bitrate) target_.set_bitrate(s_.bitrate);
}

// A node call tried up to 1 + retries times, as a block is: on a noisy line a lost
// reply is no reason to give the node up. Before each retry the adapter must still
// answer. The last try's code is returned.
template <class Attempt>
std::int32_t UpdateSession::with_retries(Call call, Attempt attempt) {
    for (unsigned i = 0;; ++i) {
        const std::int32_t code = attempt();
        if (code == KOVA_OK || i == s_.retries) return code;
        stop_if_asked();
        fail_if_adapter_gone(call, code);
        Step retry = step(StepKind::kRetry);
        retry.call = call;
        retry.code = code;
        retry.attempt = i;
        listener_.step(retry);
        ++retries_;
    }
}

void UpdateSession::stop_if_asked() {
    if (const auto exit_code = target_.stop_asked()) fail(stopped(*exit_code));
}

// A call failed without the node's failure code: before anything is retried or blamed
// on the node, find out whether the adapter is still there. A port that is gone can
// also look like a node that is silent.
void UpdateSession::fail_if_adapter_gone(Call call, std::int32_t code) {
    if (code == KOVA_ERR_NODE || target_.answers()) return;
    fail(failure(FailureKind::kAdapterGone, call, kExitAdapter, code));
}

// With the adapter still there, a call the library failed on its own means it could
// not be certain of a verdict, and may doubt earlier ones too: only a new erase and
// the whole image again make the node's flash certain.
void UpdateSession::restart_if_uncertain(std::int32_t code) const {
    if (code == KOVA_ERR_FAILED && restarts_ < kMaxRestarts) throw Uncertain{};
}

void UpdateSession::fail(Failure failure) {
    failure.goes_on = s_.keep_going && s_.nodes.size() > 1 && node_only(failure.exit_code);
    listener_.failed(failure);
    ended_by_ = failure;
    throw Ended{failure.exit_code, failure.goes_on};
}

Failure UpdateSession::failure(FailureKind kind, Call call, int exit_code,
                               std::int32_t code) const {
    Failure f;
    f.kind = kind;
    f.call = call;
    f.exit_code = exit_code;
    f.code = code;
    f.at = snapshot();
    return f;
}

Failure UpdateSession::stopped(int exit_code) const {
    return failure(FailureKind::kStopped, phase_, exit_code, KOVA_OK);
}

NodeEnd UpdateSession::end_of_node(int exit_code) const {
    const double write = write_time();
    const double rate =
        write > 0 ? static_cast<double>(exit_code == kExitOk ? image_.size() : done_) / write : 0;
    return {node_, exit_code, phase_, blocks_written_, retries_, target_.now() - node_started_,
            rate};
}

Step UpdateSession::step(StepKind kind) const {
    Step st;
    st.kind = kind;
    st.at = snapshot();
    return st;
}

Snapshot UpdateSession::snapshot() const {
    Snapshot at;
    if (node_active_) at.node = node_;
    at.current = node_;
    at.stage = stage_;
    at.done = done_;
    at.total = image_.size();
    at.block = blocks_done_;
    at.seconds = write_time();
    return at;
}

double UpdateSession::write_time() const {
    if (!write_began_) return 0;
    return write_seconds_ > 0 ? write_seconds_ : target_.now() - write_started_;
}

}  // namespace kova::flash

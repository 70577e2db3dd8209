// flash: the whole update of each node given. The image is read and checked before
// the port is opened, so that a bad file sends nothing; then open, set the bus bit
// rate, and per node: check it and that the image fits, switch the bit rate if
// asked, erase, write block by block with retries, and start it; then close.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/board_recorder.h"
#include "app/commands.h"
#include "app/connection.h"
#include "app/elapsed_line.h"
#include "app/gang.h"
#include "app/interrupt.h"
#include "app/reply_notes.h"
#include "app/serial_image.h"
#include "app/system.h"
#include "app/terminal.h"
#include "app/tool_error.h"
#include "cli/command_line.h"
#include "common/format.h"
#include "image/sha256.h"
#include "kova.h"
#include "plan/blocks.h"
#include "plan/fit.h"
#include "plan/line_limit.h"
#include "plan/write_plan.h"
#include "progress/progress.h"

namespace kova::flash {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string counted(std::size_t n, const std::string& thing) {
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

std::string segments_text(const Image& image) {
    constexpr std::size_t kShown = 4;
    std::string text;
    for (std::size_t i = 0; i < image.segments.size() && i < kShown; ++i) {
        const Segment& s = image.segments[i];
        text += (i ? ", " : "") + common::hex_number(s.address) + " " +
                std::to_string(s.bytes.size()) + " bytes";
    }
    if (image.segments.size() > kShown) text += ", ...";
    return text;
}

// The image with what a record tells of its file: the bytes and their SHA-256.
struct LoadedImage {
    Image image;
    std::uint64_t file_size = 0;
    std::string sha256;
};

// A gang's child flashes the bytes its parent checked, or nothing: the file may have
// been replaced since. whole: the file is read whole, for its hash, even without one.
LoadedImage read_image(const ImageSource& source, const std::string& sha256, bool whole) {
    try {
        if (sha256.empty() && !whole) return {load_image(source), 0, {}};
        const std::string content = read_image_file(source.path);
        const std::string hash = sha256_hex(content);
        if (!sha256.empty() && hash != sha256) {
            throw ToolError(kExitImage, source.path +
                                            ": the file changed after the gang run began (its "
                                            "SHA-256 differs); nothing was sent");
        }
        return {parse_image(source, content), content.size(), hash};
    } catch (const ImageError& e) {
        throw ToolError(kExitImage, source.path + ": " + e.what() + "; nothing was sent");
    }
}

ProgressStyle resolved(ProgressStyle style) {
    if (style != ProgressStyle::kAuto) return style;
    return stdout_is_terminal() ? ProgressStyle::kBar : ProgressStyle::kPlain;
}

// How far the current node has got, for what a failure or Ctrl-C leaves behind.
enum class Stage { kUntouched, kErasing, kErased, kWritten, kStarted };

// written: whether any of the image has reached the node since its erase.
std::string left_behind(Stage stage, bool written) {
    switch (stage) {
        case Stage::kUntouched:
            return "nothing was erased";
        case Stage::kErasing:
            return "the node's flash may be partly erased: flash again";
        case Stage::kErased:
            return written ? "the node's flash is partly written: flash again"
                           : "the node's flash is erased and none of the image is written: "
                             "flash again";
        case Stage::kWritten:
            return "the image is written: start the node by hand or flash again";
        case Stage::kStarted:
            break;
    }
    return "the node is updated and started";
}

// The fastest a line can carry; quicker runs mean the line was not timed at all.
std::string share_of_limit(double rate, double ratio, const LineLimit& limit,
                           const std::string& bound) {
    const std::string limit_text =
        "the " + bound + " (" + format_rate(limit.bytes_per_second()) + ")";
    if (ratio * 100 >= 100.5) {
        return format_rate(rate) + ", faster than the limit of " + limit_text +
               ": the line did not limit the rate";
    }
    return format_rate(rate) + ", " + common::fixed(ratio * 100, 0) + "% of the limit of " +
           limit_text;
}

// Thrown to erase and write the whole image again.
struct Uncertain {};

class Flasher {
  public:
    Flasher(const FlashCommand& command, Reporter& reporter)
        : Flasher(command, reporter,
                  read_image(command.image, command.image_sha256, !command.record.file.empty())) {}

    int run() {
        announce_image();
        const auto started = Clock::now();
        node_started_ = started;
        Connection link;
        try {
            stop_if_interrupted();
            link = open_and_init();
        } catch (const ToolError& e) {
            record_end(e.exit_code());
            throw;
        }
        try {
            for (const std::uint16_t node : c_.nodes) {
                flash_node_or_go_on(node, node == c_.nodes.front() ? started : Clock::now());
            }
        } catch (const ToolError&) {
            put_back_bitrate();
            throw;
        }
        return c_.keep_going && c_.nodes.size() > 1 ? report_nodes() : kExitOk;
    }

  private:
    Flasher(const FlashCommand& command, Reporter& reporter, LoadedImage loaded)
        : c_(command),
          reporter_(reporter),
          json_(resolved(command.progress) == ProgressStyle::kJson),
          image_(board_image(loaded.image, command)),
          blocks_(cut_blocks(image_, command.block)),
          node_(command.nodes.front()),
          recorder_(command, loaded.file_size, std::move(loaded.sha256)) {}

    Connection open_and_init() {
        LineSink shown = library_lines(c_.link);
        if (json_) shown = [this](std::string_view line) { say("library", std::string(line)); };
        LineSink library = [this, shown](std::string_view line) {
            replies_.take(line);
            if (shown) shown(line);
        };
        phase_ = "open";
        if (!c_.link.by_identity && !c_.link.simulate) recorder_.set_port(c_.link.port);
        Connection link = open_link(library);
        recorder_.set_port(link.port);
        adapter_ = link.adapter.get();
        simulation_ = link.simulation.get();
        adapter_->on_abandon([this] { report_interrupt(); });
        say("open", "opened " + adapter_->name() + " at " + std::to_string(c_.link.baud) + " baud");
        init();
        return link;
    }

    // The node's record, when --record asks for one. One that does not go in fails an
    // update that went well: the line would not know of the board.
    void record_end(int exit_code) {
        const double write = write_time();
        const double rate = write > 0 ? (exit_code == kExitOk ? image_.size() : done_) / write : 0;
        const std::string problem =
            recorder_.write({exit_code, phase_, blocks_written_, retries_,
                             seconds_since(node_started_), rate, replies_.of(node_).copies});
        if (problem.empty()) return;
        const std::string line =
            "the record of " + node_name() + " did not go into " + c_.record.file + ": " + problem;
        if (exit_code != kExitOk) {
            std::cerr << "kova-flash: " << line << std::endl;
            return;
        }
        fail("record", kExitFailed, KOVA_OK, node_name() + " is updated, but " + line);
    }

    // A failure of the node itself (not of the adapter, nor a stop) lets --keep-going
    // go on with the next node.
    static bool node_only(int exit_code) {
        return exit_code == kExitNode || exit_code == kExitWrite || exit_code == kExitNoFit ||
               exit_code == kExitVerify;
    }

    void flash_node_or_go_on(std::uint16_t node, Clock::time_point started) {
        if (node != c_.nodes.front()) {
            recorder_.begin(node);
            node_started_ = started;
        }
        try {
            flash_node(node, started);
        } catch (const ToolError& e) {
            record_end(e.exit_code());
            if (!c_.keep_going || !node_only(e.exit_code())) throw;
            outcomes_.push_back(e.exit_code());
            std::cerr << "kova-flash: " << e.what() << std::endl;
            return;
        }
        record_end(kExitOk);
        outcomes_.push_back(kExitOk);
    }

    // The last line after --keep-going: each node's end, and the worst exit code.
    int report_nodes() {
        int worst = kExitOk;
        std::string text;
        for (std::size_t i = 0; i < outcomes_.size(); ++i) {
            worst = std::max(worst, outcomes_[i]);
            text +=
                (i ? ", " : "") + std::string("node ") + std::to_string(c_.nodes[i]) + " " +
                (outcomes_[i] == kExitOk ? "ok"
                                         : "failed (exit " + std::to_string(outcomes_[i]) + ")");
        }
        node_active_ = false;
        Event e = event("nodes");
        e.result = worst == kExitOk ? "ok" : "failed";
        e.text = "nodes: " + text;
        e.extra.add("exit", worst);
        reporter_.report(e);
        if (worst != kExitOk) std::cerr << "kova-flash: " << e.text << std::endl;
        return worst;
    }

    // Without --keep-going a node's failure ends the run: say what became of the others.
    std::string others_note(int exit_code) const {
        if (c_.keep_going || c_.nodes.size() < 2 || !node_only(exit_code)) return {};
        std::string note;
        bool after = false;
        for (const std::uint16_t n : c_.nodes) {
            if (n == node_) {
                after = true;
                continue;
            }
            note += "; node " + std::to_string(n) + (after ? " was not tried" : " is updated");
        }
        return after && note.find("not tried") != std::string::npos
                   ? note + " (--keep-going goes on with the next node)"
                   : note;
    }

    Connection open_link(const LineSink& library) {
        try {
            return c_.link.simulate ? connect(c_.link, library, node_for(image_, c_), c_.sim)
                                    : connect(c_.link, library);
        } catch (const ToolError& e) {
            fail("open", e.exit_code(), KOVA_ERR_FAILED, e.what());
        }
    }

    void flash_node(std::uint16_t node, Clock::time_point started) {
        node_ = node;
        node_active_ = true;
        stage_ = Stage::kUntouched;
        done_ = 0;
        blocks_done_ = 0;
        retries_ = 0;
        blocks_written_ = 0;
        write_began_ = false;
        write_seconds_ = 0;
        phase_ = "bitrate";
        if (bitrate_ != *c_.link.bitrate) restore_bitrate();
        phase_ = "check";
        stop_if_interrupted();
        check();
        if (c_.dry_run) return report_plan();
        if (c_.new_bitrate) {
            phase_ = "bitrate";
            stop_if_interrupted();
            switch_bitrate();
        }
        for (restarts_ = 0;; ++restarts_) {
            stop_if_interrupted();
            try {
                erase();
                write_all();
                stage_ = Stage::kWritten;
                if (c_.execute) {
                    phase_ = "execute";
                    stop_if_interrupted();
                    execute();
                }
                break;
            } catch (const Uncertain&) {
                // The image goes again from its first block: so does the count.
                done_ = 0;
                blocks_done_ = 0;
                say("restart", node_name() +
                                   ": the library could not be certain of every verdict (copies "
                                   "of the node's replies on the bus, or replies that came "
                                   "late); erasing and writing the image again");
            }
        }
        phase_ = "verify";
        if (simulation_) verify(*simulation_);
        phase_ = "bitrate";
        if (node == c_.nodes.back() && bitrate_ != *c_.link.bitrate) {
            restore_bitrate();
            say("bitrate", "the adapter back at " + std::to_string(bitrate_) + " bit/s",
                JsonLine().add("bitrate", bitrate_));
        }
        summarize(seconds_since(started));
    }

    double write_time() const {
        if (!write_began_) return 0;
        return write_seconds_ > 0 ? write_seconds_ : seconds_since(write_started_);
    }

    Event event(std::string_view phase) const {
        Event e;
        e.phase = phase;
        e.total = image_.size();
        e.done = done_;
        e.seconds = write_time();
        if (node_active_) e.node = node_;
        return e;
    }

    void say(std::string_view phase, std::string text, JsonLine extra = {}) {
        Event e = event(phase);
        e.text = std::move(text);
        e.extra = std::move(extra);
        reporter_.report(e);
    }

    [[noreturn]] void fail(std::string_view phase, int exit_code, std::int32_t code,
                           const std::string& line) {
        fail(event(phase), exit_code, code, line);
    }

    // Reports the failure in e, also to a controller reading JSON, and ends the command.
    [[noreturn]] void fail(Event e, int exit_code, std::int32_t code, std::string line) {
        line += others_note(exit_code);
        e.result = "failed";
        e.text = line;
        e.extra.add("code", code).add("exit", exit_code);
        reporter_.report(e);
        throw ToolError(exit_code, line);
    }

    // A call failed without the node's failure code: before anything is retried or
    // blamed on the node, find out whether the adapter is still there. A port that
    // is gone can also look like a node that is silent.
    void fail_if_adapter_gone(std::string_view phase, std::int32_t code,
                              const std::string& during) {
        if (code == KOVA_ERR_NODE || adapter_->answers(c_.link.timeout)) return;
        fail(phase, kExitAdapter, code,
             "the adapter on " + adapter_->name() + " stopped answering " + during + "; " +
                 left_behind(stage_, done_ > 0) + "; check its cable and power");
    }

    // With the adapter still there, a call the library failed on its own means it could
    // not be certain of a verdict, and may doubt earlier ones too: only a new erase and
    // the whole image again make the node's flash certain.
    void restart_if_uncertain(std::int32_t code) {
        if (code == KOVA_ERR_FAILED && restarts_ < kMaxRestarts) throw Uncertain{};
    }

    std::string where_now() const {
        switch (stage_) {
            case Stage::kUntouched:
                return "before the erase of " + node_name();
            case Stage::kErasing:
                return "during the erase of " + node_name();
            case Stage::kErased:
                return "after " + std::to_string(blocks_done_) + " of " +
                       counted(blocks_.size(), "block") + " to " + node_name();
            default:
                return "before the execute command to " + node_name();
        }
    }

    std::string interrupt_line() const {
        return "interrupted " + where_now() + ": " + left_behind(stage_, done_ > 0);
    }

    void stop_if_interrupted() {
        if (!interrupted()) return;
        fail("interrupt", interrupt_exit_code(), KOVA_OK, interrupt_line());
    }

    // The last word when Ctrl-C abandons a call: the process ends right after.
    void report_interrupt() {
        Event e = event("interrupt");
        e.result = "failed";
        e.text = interrupt_line();
        e.extra.add("code", KOVA_OK).add("exit", interrupt_exit_code());
        reporter_.report(e);
        std::cerr << "kova-flash: " << e.text << std::endl;
        record_end(interrupt_exit_code());
    }

    std::string node_name() const { return "node " + std::to_string(node_); }

    void announce_image() {
        say("image",
            c_.image.path + ": " + std::to_string(image_.size()) + " bytes in " +
                counted(image_.segments.size(), "segment") + " (" + segments_text(image_) + "), " +
                counted(blocks_.size(), "block") + " of up to " + std::to_string(c_.block) +
                " bytes",
            JsonLine().add("segments", image_.segments.size()).add("blocks", blocks_.size()));
    }

    void init() {
        phase_ = "init";
        const std::uint32_t bitrate = *c_.link.bitrate;
        std::int32_t code = KOVA_ERR_FAILED;
        // An exchange with the adapter itself, which a noisy line may lose as it may a probe.
        for (int i = 0; i < Adapter::kConfigTries && code != KOVA_OK; ++i) {
            code = adapter_->call([&] { return KOVA_Init(bitrate, c_.codes.data()); });
        }
        if (code != KOVA_OK) {
            fail("init", kExitAdapter, code,
                 "the adapter on " + adapter_->name() + " did not take the CAN bit rate " +
                     std::to_string(bitrate) + "; check its power, --port and --baud");
        }
        bitrate_ = bitrate;
        say("init", "adapter at " + std::to_string(bitrate) + " bit/s",
            JsonLine().add("bitrate", bitrate));
    }

    // The previous node took the adapter to its new bit rate; the next one is at the first.
    void restore_bitrate() {
        try {
            adapter_->set_bitrate(*c_.link.bitrate, c_.link.timeout);
        } catch (const ToolError& e) {
            fail("bitrate", e.exit_code(), KOVA_ERR_FAILED, e.what());
        }
        bitrate_ = *c_.link.bitrate;
    }

    // After a failure the adapter goes back to the first bit rate too, lest the next run
    // find it deaf; the failure has been told, so this one says nothing.
    void put_back_bitrate() {
        if (!adapter_ || bitrate_ == 0 || bitrate_ == *c_.link.bitrate) return;
        try {
            adapter_->set_bitrate(*c_.link.bitrate, c_.link.timeout);
        } catch (const ToolError&) {
        }
    }

    // What to try when the node does not do what it was told.
    std::string node_failure(const char* what, std::int32_t code) const {
        const char* hint = code == KOVA_ERR_TIMEOUT
                               ? "check --node, --bitrate, --codes and the bus wiring, and that "
                                 "the node is in its bootloader, not running its application"
                               : "check --codes and the node's bootloader";
        return node_name() + " " + what + ": " + code_name(code) + "; " + hint;
    }

    // A node call tried up to 1 + --retries times, as a block is: on a noisy line a lost
    // reply is no reason to give the node up. Before each retry the adapter must still
    // answer. The last try's code is returned.
    std::int32_t with_retries(std::string_view phase, const std::string& failure,
                              const std::string& during,
                              const std::function<std::int32_t()>& call) {
        for (unsigned attempt = 0;; ++attempt) {
            const std::int32_t code = call();
            if (code == KOVA_OK || attempt == c_.retries) return code;
            stop_if_interrupted();
            fail_if_adapter_gone(phase, code, during);
            report_retry(event(phase), failure + ": " + code_name(code), attempt, code);
        }
    }

    void report_retry(Event e, const std::string& failure, unsigned attempt, std::int32_t code) {
        e.result = "retry";
        e.text = failure + "; retry " + std::to_string(attempt + 1) + " of " +
                 std::to_string(c_.retries);
        e.extra.add("code", code);
        reporter_.report(e);
        ++retries_;
    }

    void check() {
        std::uint32_t word1 = 0;
        std::uint32_t word2 = 0;
        const std::int32_t code = with_retries(
            "check", node_name() + " failed the check", "at the check of " + node_name(), [&] {
                return adapter_->call(
                    [&] { return KOVA_NodeCheck(node_, &word1, &word2, c_.link.timeout); });
            });
        if (code != KOVA_OK) {
            fail_if_adapter_gone("check", code, "at the check of " + node_name());
            fail("check", kExitNode, code, node_failure("failed the check", code));
        }
        say("check",
            node_name() + " answered the check: " + common::hex_number(word1) + " " +
                common::hex_number(word2),
            JsonLine().add("word1", word1).add("word2", word2));
        if (!c_.size_check) return;
        // The reference bootloader answers its flash size in the second word.
        if (const auto why = misfit(image_, word2, c_.flash_base)) {
            fail("check", kExitNoFit, KOVA_OK,
                 "the image does not fit " + node_name() + ": " + *why +
                     "; nothing was erased (give --no-size-check if the second word of its check "
                     "is not its flash size)");
        }
    }

    // Instead of the erase: what the node would get, and the least time the writes take.
    void report_plan() {
        const std::uint32_t rate = c_.new_bitrate.value_or(bitrate_);
        const WritePlan plan = plan_writes(image_, blocks_, c_.link.baud, rate);
        for (std::size_t i = 0; i < plan.segments.size(); ++i) {
            const SegmentPlan& s = plan.segments[i];
            say("plan",
                "plan: segment " + std::to_string(i + 1) + " of " +
                    std::to_string(plan.segments.size()) + " at " + common::hex_number(s.address) +
                    ", " + counted(s.bytes, "byte") + ", " +
                    (s.first_block == s.last_block ? "block " + std::to_string(s.first_block)
                                                   : "blocks " + std::to_string(s.first_block) +
                                                         " to " + std::to_string(s.last_block)),
                JsonLine()
                    .add("node", node_)
                    .add("segment", i + 1)
                    .add("start", s.address)
                    .add("bytes", s.bytes)
                    .add("first_block", s.first_block)
                    .add("last_block", s.last_block));
        }
        const LineLimit limit = line_limit(c_.link.baud, rate, c_.block);
        const std::string steps =
            (c_.new_bitrate ? "switched to " + std::to_string(rate) + " bit/s, " : "") +
            "erased, written " + std::to_string(image_.size()) + " bytes in " +
            counted(blocks_.size(), "block") + " of up to " + std::to_string(c_.block) +
            " bytes, and " + (c_.execute ? "started" : "left in its bootloader");
        say("done",
            "dry run: " + node_name() + " would be " + steps + "; the writes take at least " +
                common::fixed(plan.seconds, 2) + " s at the limit of the " +
                bound_name(limit, c_.link.baud, rate) + " (" +
                format_rate(limit.bytes_per_second()) +
                "), and the erase its own time; nothing was erased or written",
            JsonLine()
                .add("node", node_)
                .add("dry_run", true)
                .add("blocks", blocks_.size())
                .add("estimate", plan.seconds)
                .add("limit", limit.bytes_per_second()));
    }

    void switch_bitrate() {
        const std::uint32_t rate = *c_.new_bitrate;
        const std::int32_t code =
            adapter_->call([&] { return KOVA_SetNewBaudRate(node_, rate, c_.link.timeout); });
        if (code != KOVA_OK) {
            fail_if_adapter_gone("bitrate", code, "at the bit-rate switch of " + node_name());
            fail("bitrate", code == KOVA_ERR_FAILED ? kExitAdapter : kExitNode, code,
                 node_failure("did not switch to the new bit rate", code));
        }
        bitrate_ = rate;
        say("bitrate", node_name() + " and the adapter now at " + std::to_string(rate) + " bit/s",
            JsonLine().add("bitrate", rate));
    }

    // An erase cut short can leave a node that starts nothing: the first Ctrl-C waits.
    bool leave_erase(unsigned signals) const {
        if (signals > 1) return true;
        const std::string line = "kova-flash: " + node_name() +
                                 " is erasing; waiting for the erase to end (Ctrl-C again to "
                                 "leave now)";
        if (erasing_line_) {
            erasing_line_->note(line);
        } else {
            std::cerr << line << std::endl;
        }
        return false;
    }

    void erase() {
        const auto started = Clock::now();
        phase_ = "erase";
        stage_ = Stage::kErasing;
        blocks_written_ = 0;
        // A whole-flash erase can take many seconds with nothing else to show.
        say("erasing", node_name() + " is erasing (up to " +
                           common::fixed(c_.erase_timeout / 1000.0, 1) + " s)");
        std::optional<ElapsedLine> counting;
        if (resolved(c_.progress) == ProgressStyle::kBar) {
            counting.emplace(node_name() + " erasing", std::cerr);
            erasing_line_ = &*counting;
        }
        const std::int32_t code = erase_with_retries();
        erasing_line_ = nullptr;
        counting.reset();
        if (code != KOVA_OK) {
            fail_if_adapter_gone("erase", code, "at the erase of " + node_name());
            restart_if_uncertain(code);
            fail("erase", kExitNode, code, node_failure("did not erase", code));
        }
        stage_ = Stage::kErased;
        say("erase", node_name() + " erased in " + common::fixed(seconds_since(started), 2) + " s");
    }

    std::int32_t erase_with_retries() {
        return with_retries(
            "erase", node_name() + " did not erase", "at the erase of " + node_name(), [&] {
                return adapter_->call(
                    [&] { return KOVA_Erase(node_, c_.erase_argument, c_.erase_timeout); },
                    [this](unsigned signals) { return leave_erase(signals); });
            });
    }

    void write_all() {
        phase_ = "write";
        write_started_ = Clock::now();
        write_began_ = true;
        for (std::size_t i = 0; i < blocks_.size(); ++i) {
            blocks_done_ = i;
            stop_if_interrupted();
            write_block(i);
        }
        write_seconds_ = seconds_since(write_started_);
    }

    Event block_event(std::size_t i, std::string_view result) const {
        Event e = event("write");
        e.result = result;
        e.block = i + 1;
        e.blocks = blocks_.size();
        e.address = blocks_[i].address;
        return e;
    }

    std::uint32_t verdict_wait(std::uint32_t size) const {
        return block_wait(c_.link.timeout, size, line_limit(c_.link.baud, bitrate_, c_.block));
    }

    // A node that refuses the very first block often refuses its address: flashing
    // again the same way cannot help then.
    bool refused_first(std::int32_t code) const { return done_ == 0 && code == KOVA_ERR_NODE; }

    std::string after_failed_block(std::int32_t code) const {
        if (!refused_first(code)) return left_behind(stage_, done_ > 0);
        return "the node's flash is erased and none of the image is written; a node that "
               "refuses the first block may not have flash at its address: check --address "
               "(raw binaries) and --flash-base against the node, then flash again";
    }

    void write_block(std::size_t i) {
        const Block& b = blocks_[i];
        const std::string where = "block " + std::to_string(i + 1) + " of " +
                                  std::to_string(blocks_.size()) + " at " +
                                  common::hex_number(b.address);
        for (unsigned attempt = 0;; ++attempt) {
            const std::int32_t code = adapter_->call(
                [&] { return KOVA_Write(node_, b.address, b.data, b.size, verdict_wait(b.size)); });
            if (code == KOVA_OK) break;
            fail_if_adapter_gone("write", code, "at " + where);
            restart_if_uncertain(code);
            const std::string why = code_name(code);
            if (attempt == c_.retries) {
                fail(block_event(i, "failed"), kExitWrite, code,
                     where + " failed" + (c_.retries ? " " + counted(attempt + 1, "time") : "") +
                         ": " + why + "; " + after_failed_block(code) +
                         (c_.retries || refused_first(code) ? "" : ", or give --retries"));
            }
            report_retry(block_event(i, "retry"), where + " failed: " + why, attempt, code);
        }
        done_ += b.size;
        ++blocks_written_;
        reporter_.report(block_event(i, "ok"));
    }

    void execute() {
        const std::int32_t code =
            adapter_->call([&] { return KOVA_Excute(node_, c_.execute_argument); });
        if (code != KOVA_OK) {
            fail_if_adapter_gone("execute", code, "at the execute command to " + node_name());
            restart_if_uncertain(code);
            fail("execute", kExitAdapter, code,
                 "the execute command to " + node_name() + " was not written: " + code_name(code) +
                     "; the image is written, start the node by hand or flash again");
        }
        stage_ = Stage::kStarted;
        say("execute", node_name() + " started");
    }

    void verify(Simulation& simulation) {
        const auto difference = simulation.first_difference(node_, image_);
        if (difference) {
            fail("verify", kExitVerify, KOVA_OK,
                 "the flash of virtual " + node_name() + " differs from the image at " +
                     common::hex_number(*difference) + "; please report this");
        }
        say("verify", "verified: the flash of virtual " + node_name() + " equals the image");
    }

    void summarize(double total_seconds) {
        const double rate = write_seconds_ > 0 ? image_.size() / write_seconds_ : 0;
        // The rate the blocks went at; the adapter may be back at the first one by now.
        const std::uint32_t bus_rate = c_.new_bitrate.value_or(*c_.link.bitrate);
        const LineLimit limit = line_limit(c_.link.baud, bus_rate, c_.block);
        const double ratio = limit.bytes_per_second() > 0 ? rate / limit.bytes_per_second() : 0;
        const std::string bound = bound_name(limit, c_.link.baud, bus_rate);
        const std::string who = c_.nodes.size() > 1 ? node_name() + ": " : "";
        const ReplyNote replies = replies_.of(node_);
        say("done",
            who + "flashed " + std::to_string(image_.size()) + " bytes in " +
                counted(blocks_.size(), "block") + ", " +
                (retries_ == 1 ? "1 retry" : std::to_string(retries_) + " retries") + ", in " +
                common::fixed(write_seconds_, 2) + " s, " + common::fixed(total_seconds, 2) +
                " s in all: " + share_of_limit(rate, ratio, limit, bound) + describe(replies),
            JsonLine()
                .add("blocks", blocks_.size())
                .add("retries", retries_)
                .add("seconds", write_seconds_)
                .add("limit", limit.bytes_per_second())
                .add("ratio", ratio)
                .add("copies", replies.copies)
                .add("late", replies.late)
                .add("gap_ms", replies.gap_ms));
    }

    const FlashCommand& c_;
    Reporter& reporter_;
    const bool json_;
    const Image image_;
    const std::vector<Block> blocks_;
    std::uint16_t node_;                   // the one under way, for every message
    bool node_active_ = false;             // from its check on
    ElapsedLine* erasing_line_ = nullptr;  // while an erase is counted on a terminal
    std::vector<int> outcomes_;            // each node's exit code so far, with --keep-going
    ReplyNotes replies_;                   // copies and late replies the library told of
    Adapter* adapter_ = nullptr;
    Simulation* simulation_ = nullptr;
    Stage stage_ = Stage::kUntouched;
    std::uint32_t bitrate_ = 0;
    std::uint64_t done_ = 0;
    std::size_t blocks_done_ = 0;
    std::size_t blocks_written_ = 0;  // since the last erase
    std::string phase_ = "open";      // under way, for the record of a failure
    Clock::time_point node_started_ = Clock::now();
    BoardRecorder recorder_;
    unsigned retries_ = 0;
    unsigned restarts_ = 0;
    static constexpr unsigned kMaxRestarts = 5;
    bool write_began_ = false;
    Clock::time_point write_started_ = Clock::now();
    double write_seconds_ = 0;
};

}  // namespace

int run(const FlashCommand& command) {
    catch_interrupt();
    const ProgressStyle style = resolved(command.progress);
    const auto reporter = make_reporter(style, std::cout, terminal_columns);
    try {
        if (command.gang_ports.size() > 1) return run_gang(command, style);
        return Flasher(command, *reporter).run();
    } catch (const ToolError& e) {
        end_report(*reporter, e.exit_code(), e.what());
        throw;
    } catch (const std::exception& e) {
        end_report(*reporter, kExitFailed, std::string(e.what()) + "; please report this");
        throw;
    }
}

}  // namespace kova::flash

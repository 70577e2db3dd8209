#include "app/update_report.h"

#include <algorithm>
#include <iostream>

#include "common/format.h"
#include "kova.h"
#include "plan/line_limit.h"
#include "plan/write_plan.h"

namespace kova::flash {
namespace {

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

std::string segment_blocks(const SegmentPlan& s) {
    return s.first_block == s.last_block
               ? "block " + std::to_string(s.first_block)
               : "blocks " + std::to_string(s.first_block) + " to " + std::to_string(s.last_block);
}

}  // namespace

UpdateReport::UpdateReport(UpdateScene scene, Reporter& reporter, bool json,
                           BoardRecorder& recorder)
    : scene_(std::move(scene)), reporter_(reporter), json_(json), recorder_(recorder) {}

void UpdateReport::step(const Step& st) {
    const FlashCommand& c = scene_.command;
    const Snapshot& at = st.at;
    const std::string node = node_name(at.current);
    switch (st.kind) {
        case StepKind::kOpened:
            return say("open", at,
                       "opened " + scene_.adapter + " at " + std::to_string(c.link.baud) + " baud");
        case StepKind::kNodeBegins:
            return recorder_.begin(at.current);
        case StepKind::kInit:
            return say("init", at, "adapter at " + std::to_string(st.bitrate) + " bit/s",
                       JsonLine().add("bitrate", st.bitrate));
        case StepKind::kChecked:
            return say("check", at,
                       node + " answered the check: " + common::hex_number(st.word1) + " " +
                           common::hex_number(st.word2),
                       JsonLine().add("word1", st.word1).add("word2", st.word2));
        case StepKind::kPlanned:
            return report_plan(at);
        case StepKind::kSwitched:
            return say("bitrate", at,
                       node + " and the adapter now at " + std::to_string(st.bitrate) + " bit/s",
                       JsonLine().add("bitrate", st.bitrate));
        case StepKind::kErasing:
            // A whole-flash erase can take many seconds with nothing else to show.
            return say(
                "erasing", at,
                node + " is erasing (up to " + common::fixed(c.erase_timeout / 1000.0, 1) + " s)");
        case StepKind::kErased:
            return say("erase", at, node + " erased in " + common::fixed(st.seconds, 2) + " s");
        case StepKind::kRetry: {
            Event e =
                st.call == Call::kWrite ? block_event(at, "retry") : event(phase_name(st.call), at);
            e.result = "retry";
            e.text = retry_line(st, scene_);
            e.extra.add("code", st.code);
            return reporter_.report(e);
        }
        case StepKind::kBlock:
            return reporter_.report(block_event(at, "ok"));
        case StepKind::kRestart:
            return say("restart", at,
                       node +
                           ": the library could not be certain of every verdict (copies of the "
                           "node's replies on the bus, or replies that came late); erasing and "
                           "writing the image again");
        case StepKind::kStarted:
            return say("execute", at, node + " started");
        case StepKind::kVerified:
            return say("verify", at,
                       "verified: the flash of virtual " + node + " equals the image");
        case StepKind::kAdapterBack:
            return say("bitrate", at,
                       "the adapter back at " + std::to_string(st.bitrate) + " bit/s",
                       JsonLine().add("bitrate", st.bitrate));
        case StepKind::kDone:
            return summarize(st);
        case StepKind::kNodes:
            return report_nodes(st);
    }
}

void UpdateReport::failed(const Failure& f) {
    const std::string_view phase = f.kind == FailureKind::kStopped      ? "interrupt"
                                   : f.kind == FailureKind::kRecordLost ? "record"
                                                                        : phase_name(f.call);
    Event e = f.kind == FailureKind::kRefused && f.call == Call::kWrite
                  ? block_event(f.at, "failed")
                  : event(phase, f.at);
    last_line_ = failure_line(f, scene_);
    e.result = "failed";
    e.text = last_line_;
    // The bit rate put back is the adapter's own exchange, told as the library's failure.
    const std::int32_t code = f.call == Call::kRestore ? KOVA_ERR_FAILED : f.code;
    e.extra.add("code", code).add("exit", f.exit_code);
    reporter_.report(e);
}

// One that does not go in fails an update that went well: the line would not know of
// the board. One after a failure is told and the failure stands.
std::string UpdateReport::node_ended(const NodeEnd& end) {
    const std::string problem =
        recorder_.write({end.exit_code, std::string(phase_name(end.phase)), end.blocks, end.retries,
                         end.seconds, end.rate, replies_.of(end.node).copies});
    if (!problem.empty() && end.exit_code != kExitOk) {
        std::cerr << "kova-flash: the record of " << node_name(end.node) << " did not go into "
                  << scene_.command.record.file << ": " << problem << std::endl;
    }
    if (end.goes_on) std::cerr << "kova-flash: " << last_line_ << std::endl;
    return end.exit_code == kExitOk ? problem : std::string();
}

void UpdateReport::announce_image() {
    const Image& image = scene_.image;
    const std::size_t blocks = scene_.blocks.size();
    Snapshot before;
    before.total = image.size();
    say("image", before,
        scene_.command.image.path + ": " + std::to_string(image.size()) + " bytes in " +
            counted(image.segments.size(), "segment") + " (" + segments_text(image) + "), " +
            counted(blocks, "block") + " of up to " + std::to_string(scene_.command.block) +
            " bytes",
        JsonLine().add("segments", image.segments.size()).add("blocks", blocks));
}

void UpdateReport::library_line(std::string_view line, const Snapshot& at) {
    replies_.take(line);
    if (json_) say("library", at, std::string(line));
}

Event UpdateReport::event(std::string_view phase, const Snapshot& at) const {
    Event e;
    e.phase = phase;
    e.total = at.total;
    e.done = at.done;
    e.seconds = at.seconds;
    e.node = at.node;
    return e;
}

Event UpdateReport::block_event(const Snapshot& at, std::string_view result) const {
    Event e = event("write", at);
    e.result = result;
    e.block = at.block + 1;
    e.blocks = scene_.blocks.size();
    e.address = scene_.blocks[at.block].address;
    return e;
}

void UpdateReport::say(std::string_view phase, const Snapshot& at, std::string text,
                       JsonLine extra) {
    Event e = event(phase, at);
    e.text = std::move(text);
    e.extra = std::move(extra);
    reporter_.report(e);
}

// Instead of the erase: what the node would get, and the least time the writes take.
void UpdateReport::report_plan(const Snapshot& at) {
    const FlashCommand& c = scene_.command;
    const std::uint16_t node = at.current;
    const std::uint32_t rate = c.new_bitrate.value_or(*c.link.bitrate);
    const WritePlan plan = plan_writes(scene_.image, scene_.blocks, c.link.baud, rate);
    for (std::size_t i = 0; i < plan.segments.size(); ++i) {
        const SegmentPlan& s = plan.segments[i];
        say("plan", at,
            "plan: segment " + std::to_string(i + 1) + " of " +
                std::to_string(plan.segments.size()) + " at " + common::hex_number(s.address) +
                ", " + counted(s.bytes, "byte") + ", " + segment_blocks(s),
            JsonLine()
                .add("node", node)
                .add("segment", i + 1)
                .add("start", s.address)
                .add("bytes", s.bytes)
                .add("first_block", s.first_block)
                .add("last_block", s.last_block));
    }
    const LineLimit limit = line_limit(c.link.baud, rate, c.block);
    const std::string steps =
        (c.new_bitrate ? "switched to " + std::to_string(rate) + " bit/s, " : "") +
        "erased, written " + std::to_string(scene_.image.size()) + " bytes in " +
        counted(scene_.blocks.size(), "block") + " of up to " + std::to_string(c.block) +
        " bytes, and " + (c.execute ? "started" : "left in its bootloader");
    say("done", at,
        "dry run: " + node_name(node) + " would be " + steps + "; the writes take at least " +
            common::fixed(plan.seconds, 2) + " s at the limit of the " +
            bound_name(limit, c.link.baud, rate) + " (" + format_rate(limit.bytes_per_second()) +
            "), and the erase its own time; nothing was erased or written",
        JsonLine()
            .add("node", node)
            .add("dry_run", true)
            .add("blocks", scene_.blocks.size())
            .add("estimate", plan.seconds)
            .add("limit", limit.bytes_per_second()));
}

void UpdateReport::summarize(const Step& done) {
    const FlashCommand& c = scene_.command;
    const std::uint64_t size = scene_.image.size();
    const double rate = done.write_seconds > 0 ? size / done.write_seconds : 0;
    // The rate the blocks went at; the adapter may be back at the first one by now.
    const std::uint32_t bus_rate = c.new_bitrate.value_or(*c.link.bitrate);
    const LineLimit limit = line_limit(c.link.baud, bus_rate, c.block);
    const double ratio = limit.bytes_per_second() > 0 ? rate / limit.bytes_per_second() : 0;
    const std::string bound = bound_name(limit, c.link.baud, bus_rate);
    const std::string who = c.nodes.size() > 1 ? node_name(done.at.current) + ": " : "";
    const ReplyNote replies = replies_.of(done.at.current);
    say("done", done.at,
        who + "flashed " + std::to_string(size) + " bytes in " +
            counted(scene_.blocks.size(), "block") + ", " +
            (done.retries == 1 ? "1 retry" : std::to_string(done.retries) + " retries") + ", in " +
            common::fixed(done.write_seconds, 2) + " s, " + common::fixed(done.seconds, 2) +
            " s in all: " + share_of_limit(rate, ratio, limit, bound) + describe(replies),
        JsonLine()
            .add("blocks", scene_.blocks.size())
            .add("retries", done.retries)
            .add("seconds", done.write_seconds)
            .add("limit", limit.bytes_per_second())
            .add("ratio", ratio)
            .add("copies", replies.copies)
            .add("late", replies.late)
            .add("gap_ms", replies.gap_ms));
}

// The last line after --keep-going: each node's end, and the worst exit code.
void UpdateReport::report_nodes(const Step& nodes) {
    int worst = kExitOk;
    std::string text;
    for (const auto& [node, exit_code] : nodes.outcomes) {
        worst = std::max(worst, exit_code);
        text += (text.empty() ? "" : ", ") + node_name(node) + " " +
                (exit_code == kExitOk ? "ok" : "failed (exit " + std::to_string(exit_code) + ")");
    }
    Event e = event("nodes", nodes.at);
    e.result = worst == kExitOk ? "ok" : "failed";
    e.text = "nodes: " + text;
    e.extra.add("exit", worst);
    reporter_.report(e);
    if (worst != kExitOk) std::cerr << "kova-flash: " << e.text << std::endl;
}

}  // namespace kova::flash

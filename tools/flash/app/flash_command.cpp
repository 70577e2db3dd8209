// flash: the whole update of one node. The image is read and checked before the
// port is opened, so that a bad file sends nothing; then open, set the bus bit
// rate, check the node, switch the bit rate if asked, erase, write block by block
// with retries, start the node and close.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/connection.h"
#include "app/interrupt.h"
#include "app/system.h"
#include "app/tool_error.h"
#include "flash/blocks.h"
#include "flash/line_limit.h"
#include "flash/progress.h"
#include "kova.h"

namespace kova::flash {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

std::string fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string segments_text(const Image& image) {
    constexpr std::size_t kShown = 4;
    std::string text;
    for (std::size_t i = 0; i < image.segments.size() && i < kShown; ++i) {
        const Segment& s = image.segments[i];
        text += (i ? ", " : "") + hex(s.address) + " " + std::to_string(s.bytes.size()) + " bytes";
    }
    if (image.segments.size() > kShown) text += ", ...";
    return text;
}

Image read_image(const ImageSource& source) {
    try {
        return load_image(source);
    } catch (const ImageError& e) {
        throw ToolError(kExitImage, source.path + ": " + e.what() + "; nothing was sent");
    }
}

ProgressStyle resolved(ProgressStyle style) {
    if (style != ProgressStyle::kAuto) return style;
    return stdout_is_terminal() ? ProgressStyle::kBar : ProgressStyle::kPlain;
}

class Flasher {
  public:
    Flasher(const FlashCommand& command, Reporter& reporter)
        : c_(command),
          reporter_(reporter),
          image_(read_image(command.image)),
          blocks_(cut_blocks(image_, command.block)) {}

    int run() {
        announce_image();
        const auto started = Clock::now();
        const auto library = [this](std::string_view line) { say("library", std::string(line)); };
        Connection link = c_.link.simulate ? connect(c_.link, library, node_for(image_, c_), c_.sim)
                                           : connect(c_.link, library);
        adapter_ = link.adapter.get();
        say("open", "opened " + adapter_->name() + " at " + std::to_string(c_.link.baud) + " baud");
        init();
        check();
        if (c_.new_bitrate) switch_bitrate();
        erase();
        write_all();
        if (c_.execute) execute();
        link.adapter.reset();
        if (link.simulation) verify(*link.simulation);
        summarize(seconds_since(started));
        return kExitOk;
    }

  private:
    void say(std::string_view phase, std::string text, JsonLine extra = {}, double seconds = 0) {
        Event e;
        e.phase = phase;
        e.total = image_.size();
        e.done = done_;
        e.seconds = seconds;
        e.text = std::move(text);
        e.extra = std::move(extra);
        reporter_.report(e);
    }

    [[noreturn]] void fail(std::string_view phase, int exit_code, std::int32_t code,
                           const std::string& line) {
        Event e;
        e.phase = phase;
        e.done = done_;
        e.total = image_.size();
        fail(std::move(e), exit_code, code, line);
    }

    // Reports the failure in e, also to a controller reading JSON, and ends the command.
    [[noreturn]] void fail(Event e, int exit_code, std::int32_t code, const std::string& line) {
        e.result = "failed";
        e.text = line;
        e.extra.add("code", code).add("exit", exit_code);
        reporter_.report(e);
        throw ToolError(exit_code, line);
    }

    std::string node_name() const { return "node " + std::to_string(c_.node); }

    void announce_image() {
        say("image",
            c_.image.path + ": " + std::to_string(image_.size()) + " bytes in " +
                std::to_string(image_.segments.size()) + " segment" +
                (image_.segments.size() == 1 ? "" : "s") + " (" + segments_text(image_) + "), " +
                std::to_string(blocks_.size()) + " blocks of up to " + std::to_string(c_.block) +
                " bytes",
            JsonLine().add("segments", image_.segments.size()).add("blocks", blocks_.size()));
    }

    void init() {
        const std::uint32_t bitrate = *c_.link.bitrate;
        const std::int32_t code =
            adapter_->call([&] { return KOVA_Init(bitrate, c_.codes.data()); });
        if (code != KOVA_OK) {
            fail("init", kExitAdapter, code,
                 "the adapter on " + adapter_->name() + " did not take the CAN bit rate " +
                     std::to_string(bitrate) + "; check its power, --port and --baud");
        }
        bitrate_ = bitrate;
        say("init", "adapter at " + std::to_string(bitrate) + " bit/s",
            JsonLine().add("bitrate", bitrate));
    }

    // What to try when the node does not do what it was told.
    std::string node_failure(const char* what, std::int32_t code) const {
        const char* hint = code == KOVA_ERR_TIMEOUT
                               ? "check --node, --bitrate, --codes and the bus wiring"
                               : "check --codes and the node's bootloader";
        return node_name() + " " + what + ": " + code_name(code) + "; " + hint;
    }

    void check() {
        std::uint32_t word1 = 0;
        std::uint32_t word2 = 0;
        const std::int32_t code = adapter_->call(
            [&] { return KOVA_NodeCheck(c_.node, &word1, &word2, c_.link.timeout); });
        if (code != KOVA_OK) fail("check", kExitNode, code, node_failure("failed the check", code));
        say("check", node_name() + " answered the check: " + hex(word1) + " " + hex(word2),
            JsonLine().add("word1", word1).add("word2", word2));
    }

    void switch_bitrate() {
        const std::uint32_t rate = *c_.new_bitrate;
        const std::int32_t code =
            adapter_->call([&] { return KOVA_SetNewBaudRate(c_.node, rate, c_.link.timeout); });
        if (code != KOVA_OK) {
            fail("bitrate", code == KOVA_ERR_FAILED ? kExitAdapter : kExitNode, code,
                 node_failure("did not switch to the new bit rate", code));
        }
        bitrate_ = rate;
        say("bitrate", node_name() + " and the adapter now at " + std::to_string(rate) + " bit/s",
            JsonLine().add("bitrate", rate));
    }

    void erase() {
        const auto started = Clock::now();
        const std::int32_t code = adapter_->call(
            [&] { return KOVA_Erase(c_.node, c_.erase_argument, c_.erase_timeout); });
        if (code != KOVA_OK) fail("erase", kExitNode, code, node_failure("did not erase", code));
        say("erase", node_name() + " erased in " + fixed(seconds_since(started), 2) + " s");
    }

    void write_all() {
        write_started_ = Clock::now();
        for (std::size_t i = 0; i < blocks_.size(); ++i) {
            if (interrupted()) {
                fail("write", kExitInterrupted, KOVA_OK,
                     "interrupted after block " + std::to_string(i) + " of " +
                         std::to_string(blocks_.size()) +
                         "; the node's flash is partly written: flash again");
            }
            write_block(i);
        }
        write_seconds_ = seconds_since(write_started_);
    }

    Event block_event(std::size_t i, std::string_view result) const {
        Event e;
        e.phase = "write";
        e.result = result;
        e.block = i + 1;
        e.blocks = blocks_.size();
        e.address = blocks_[i].address;
        e.done = done_;
        e.total = image_.size();
        e.seconds = seconds_since(write_started_);
        return e;
    }

    void write_block(std::size_t i) {
        const Block& b = blocks_[i];
        const std::string where = "block " + std::to_string(i + 1) + " of " +
                                  std::to_string(blocks_.size()) + " at " + hex(b.address);
        for (unsigned attempt = 0;; ++attempt) {
            const std::int32_t code = adapter_->call(
                [&] { return KOVA_Write(c_.node, b.address, b.data, b.size, c_.link.timeout); });
            if (code == KOVA_OK) break;
            const std::string why = code_name(code);
            if (attempt == c_.retries) {
                fail(block_event(i, "failed"), kExitWrite, code,
                     where + " failed" +
                         (c_.retries ? " " + std::to_string(attempt + 1) + " times" : "") + ": " +
                         why + "; the node's flash is partly written: flash again" +
                         (c_.retries ? "" : ", or give --retries"));
            }
            Event e = block_event(i, "retry");
            e.text = where + " failed: " + why + "; retry " + std::to_string(attempt + 1) + " of " +
                     std::to_string(c_.retries);
            e.extra.add("code", code);
            reporter_.report(e);
            ++retries_;
        }
        done_ += b.size;
        reporter_.report(block_event(i, "ok"));
    }

    void execute() {
        const std::int32_t code =
            adapter_->call([&] { return KOVA_Excute(c_.node, c_.execute_argument); });
        if (code != KOVA_OK) {
            fail("execute", kExitAdapter, code,
                 "the execute command to " + node_name() + " was not written: " + code_name(code) +
                     "; the image is written, start the node by hand or flash again");
        }
        say("execute", node_name() + " started");
    }

    void verify(const Simulation& simulation) {
        const auto difference = simulation.first_difference(image_);
        if (difference) {
            fail("verify", kExitVerify, KOVA_OK,
                 "the virtual node's flash differs from the image at " + hex(*difference) +
                     "; please report this");
        }
        say("verify", "verified: the virtual node's flash equals the image");
    }

    void summarize(double total_seconds) {
        const double rate = write_seconds_ > 0 ? image_.size() / write_seconds_ : 0;
        const LineLimit limit = line_limit(c_.link.baud, bitrate_, c_.block);
        const double ratio = limit.bytes_per_second() > 0 ? rate / limit.bytes_per_second() : 0;
        const std::string bound = limit.serial_bound()
                                      ? "serial line at " + std::to_string(c_.link.baud) + " baud"
                                      : "CAN bus at " + std::to_string(bitrate_) + " bit/s";
        say("done",
            "flashed " + std::to_string(image_.size()) + " bytes in " +
                std::to_string(blocks_.size()) + " blocks, " + std::to_string(retries_) +
                (retries_ == 1 ? " retry, in " : " retries, in ") + fixed(write_seconds_, 2) +
                " s, " + fixed(total_seconds, 2) + " s in all: " + format_rate(rate) + ", " +
                fixed(ratio * 100, 0) + "% of the limit of the " + bound + " (" +
                format_rate(limit.bytes_per_second()) + ")",
            JsonLine()
                .add("blocks", blocks_.size())
                .add("retries", retries_)
                .add("seconds", write_seconds_)
                .add("limit", limit.bytes_per_second())
                .add("ratio", ratio),
            write_seconds_);
    }

    const FlashCommand& c_;
    Reporter& reporter_;
    const Image image_;
    const std::vector<Block> blocks_;
    Adapter* adapter_ = nullptr;
    std::uint32_t bitrate_ = 0;
    std::uint64_t done_ = 0;
    unsigned retries_ = 0;
    Clock::time_point write_started_ = Clock::now();
    double write_seconds_ = 0;
};

}  // namespace

int run(const FlashCommand& command) {
    catch_interrupt();
    const auto reporter = make_reporter(resolved(command.progress), std::cout);
    return Flasher(command, *reporter).run();
}

}  // namespace kova::flash

#include "progress/progress.h"

#include <cmath>
#include <cstdio>

namespace kova::flash {
namespace {

constexpr unsigned kBarWidth = 30;

double rate_of(const Event& e) {
    return e.seconds > 0 ? e.done / e.seconds : 0.0;
}

unsigned percent_of(const Event& e) {
    return e.total == 0 ? 100 : static_cast<unsigned>(e.done * 100 / e.total);
}

std::string time_left(const Event& e) {
    const double rate = rate_of(e);
    if (rate <= 0) return "--:--";
    return format_duration(static_cast<double>(e.total - e.done) / rate);
}

bool is_block(const Event& e) {
    return e.block != 0;
}

class BarReporter : public Reporter {
  public:
    BarReporter(std::ostream& out, Columns columns) : out_(out), columns_(std::move(columns)) {}

    void report(const Event& e) override {
        noted(e);
        if (is_block(e) && e.result == "ok") {
            // One column spare: a line that fills the last one wraps on some terminals.
            const unsigned columns = columns_ ? columns_() : 0;
            const std::string bar = fit_bar(e, columns > 1 ? columns - 1 : 0);
            out_ << '\r' << bar << "\x1b[K";
            width_ = bar.size();
            if (e.done == e.total) end_bar();
            out_ << std::flush;
            return;
        }
        end_bar();
        if (e.result != "failed") out_ << e.text << std::endl;  // failures go to stderr
    }

  private:
    void end_bar() {
        if (width_ != 0) out_ << '\n';
        width_ = 0;
    }

    std::ostream& out_;
    const Columns columns_;
    std::size_t width_ = 0;  // of the bar drawn last, 0 when none is open
};

class PlainReporter : public Reporter {
  public:
    explicit PlainReporter(std::ostream& out) : out_(out) {}

    void report(const Event& e) override {
        noted(e);
        if (is_block(e) && e.result == "ok") {
            // One line per tenth of the image keeps a log short.
            const unsigned tenth = percent_of(e) / 10;
            if (tenth == last_tenth_ && e.done != e.total) return;
            last_tenth_ = tenth;
            char line[160];
            std::snprintf(line, sizeof line,
                          "write: %3u%%  %llu/%llu bytes  block %zu/%zu at 0x%08X  %s  %s left",
                          percent_of(e), static_cast<unsigned long long>(e.done),
                          static_cast<unsigned long long>(e.total), e.block, e.blocks,
                          static_cast<unsigned>(e.address), format_rate(rate_of(e)).c_str(),
                          time_left(e).c_str());
            out_ << line << std::endl;
            return;
        }
        if (e.result != "failed") out_ << e.text << std::endl;  // failures go to stderr
    }

  private:
    std::ostream& out_;
    unsigned last_tenth_ = ~0u;
};

class JsonReporter : public Reporter {
  public:
    explicit JsonReporter(std::ostream& out) : out_(out) {}

    void report(const Event& e) override {
        noted(e);
        JsonLine line;
        line.add("seq", ++sequence_);
        if (sequence_ == 1) line.add("schema", kJsonSchema);
        line.add("phase", e.phase);
        if (e.node) {
            line.add("node", *e.node);
        } else {
            line.add_null("node");
        }
        line.add("block", e.block)
            .add("address", e.address)
            .add("done", e.done)
            .add("total", e.total)
            .add("rate", rate_of(e))
            .add("result", e.result);
        if (is_block(e)) line.add("blocks", e.blocks);
        line.append(e.extra);
        if (!e.text.empty()) line.add("message", e.text);
        out_ << line.str() << std::endl;
    }

  private:
    std::ostream& out_;
    std::uint64_t sequence_ = 0;
};

}  // namespace

std::unique_ptr<Reporter> make_reporter(ProgressStyle style, std::ostream& out, Columns columns) {
    switch (style) {
        case ProgressStyle::kJson:
            return std::make_unique<JsonReporter>(out);
        case ProgressStyle::kBar:
            return std::make_unique<BarReporter>(out, std::move(columns));
        default:
            return std::make_unique<PlainReporter>(out);
    }
}

void end_report(Reporter& reporter, int exit_code, const std::string& line,
                std::string_view phase) {
    if (reporter.ended()) return;
    const std::string named(phase.empty() ? reporter.last_phase() : phase);
    Event e;
    e.phase = named;
    e.result = "failed";
    e.text = line;
    e.extra.add("code", 0).add("exit", exit_code);
    reporter.report(e);
}

std::string format_rate(double bytes_per_second) {
    char text[32];
    if (bytes_per_second >= 1024 * 1024) {
        std::snprintf(text, sizeof text, "%.1f MiB/s", bytes_per_second / (1024 * 1024));
    } else if (bytes_per_second >= 1024) {
        std::snprintf(text, sizeof text, "%.1f KiB/s", bytes_per_second / 1024);
    } else {
        std::snprintf(text, sizeof text, "%.0f B/s", bytes_per_second);
    }
    return text;
}

std::string format_duration(double seconds) {
    const auto whole = static_cast<unsigned long long>(std::llround(seconds < 0 ? 0 : seconds));
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02llu", whole / 60, whole % 60);
    return text;
}

std::string format_bar(const Event& e, unsigned bar_width) {
    const unsigned percent = percent_of(e);
    const unsigned filled = percent * bar_width / 100;
    std::string bar = bar_width == 0 ? std::string()
                                     : "[" + std::string(filled, '=') +
                                           std::string(bar_width - filled, ' ') + "]";
    char text[120];
    std::snprintf(text, sizeof text, " %3u%%  %llu/%llu bytes  %s  %s left", percent,
                  static_cast<unsigned long long>(e.done), static_cast<unsigned long long>(e.total),
                  format_rate(rate_of(e)).c_str(), time_left(e).c_str());
    return bar + text;
}

std::string fit_bar(const Event& e, std::size_t width) {
    const std::string full = format_bar(e, kBarWidth);
    if (width == 0 || full.size() <= width) return full;
    const std::size_t text = full.size() - kBarWidth - 2;  // all but the bar and its brackets
    constexpr std::size_t kNarrowest = 5;
    if (width >= text + 2 + kNarrowest)
        return format_bar(e, static_cast<unsigned>(width - text - 2));
    std::string line = format_bar(e, 0);
    return cut(line.substr(line.find_first_not_of(' ')), width);
}

std::string cut(std::string text, std::size_t width) {
    if (width == 0 || text.size() <= width) return text;
    std::size_t end = width;
    // Not inside a UTF-8 sequence: back to its lead byte.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

}  // namespace kova::flash

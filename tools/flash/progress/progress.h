// What the flash command tells as it goes: a redrawn bar on a terminal, plain
// lines in a log, or one JSON object a line for a production-line controller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "progress/json_line.h"

namespace kova::flash {

enum class ProgressStyle { kAuto, kBar, kPlain, kJson };

// The version of the JSON lines' layout, on the first line; it grows when a field
// changes its meaning or goes, not when one is added.
constexpr int kJsonSchema = 1;

struct Event {
    std::string_view phase;             // image, open, init, check, bitrate, erase, write, ...
    std::optional<std::uint16_t> node;  // the node the line is about, if any
    std::string_view result = "ok";     // ok, retry, failed
    std::size_t block = 0;              // from 1 in the write phase, else 0
    std::size_t blocks = 0;
    std::uint32_t address = 0;
    std::uint64_t done = 0;  // image bytes written so far
    std::uint64_t total = 0;
    double seconds = 0;  // since the write phase began
    std::string text;    // for people; empty for a block written
    JsonLine extra;      // fields of this phase for the JSON line
};

class Reporter {
  public:
    virtual ~Reporter() = default;
    virtual void report(const Event& event) = 0;
    // Whether the last line reported ended the run for a reader: a failure, or a node done.
    bool ended() const { return ended_; }
    // The phase of the last line reported; "image" before any.
    std::string_view last_phase() const { return last_phase_; }

  protected:
    void noted(const Event& event) {
        ended_ = event.result == "failed" || event.phase == "done";
        last_phase_ = event.phase;
    }

  private:
    bool ended_ = false;
    std::string last_phase_ = "image";
};

// A failure that ends the run where no line has said so yet (a bad image, a port
// that does not open, the command line): a failed line in the phase reached, so that
// a reader of JSON lines always sees the end. Nothing when the run has ended.
// phase, where given, names it instead.
void end_report(Reporter& reporter, int exit_code, const std::string& line,
                std::string_view phase = {});

// The terminal's width in columns, asked at each redraw; 0 when unknown.
using Columns = std::function<unsigned()>;

// kAuto must be resolved by the caller (bar on a terminal, else plain). The bar is cut
// to the width that columns gives, never wrapped.
std::unique_ptr<Reporter> make_reporter(ProgressStyle style, std::ostream& out,
                                        Columns columns = {});

// "12.3 KiB/s"; "1:05" (minutes and seconds).
std::string format_rate(double bytes_per_second);
std::string format_duration(double seconds);

// The bar line for a block event: percentage, bytes, rate and time left.
std::string format_bar(const Event& event, unsigned bar_width = 30);

// The bar line in at most width characters (0: as wide as it is): the bar itself
// narrows first, then goes, then the line is cut.
std::string fit_bar(const Event& event, std::size_t width);

// text cut to width characters (0: not cut); UTF-8 is not split.
std::string cut(std::string text, std::size_t width);

}  // namespace kova::flash

// What the flash command tells as it goes: a redrawn bar on a terminal, plain
// lines in a log, or one JSON object a line for a production-line controller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "progress/json_line.h"

namespace kova::flash {

enum class ProgressStyle { kAuto, kBar, kPlain, kJson };

struct Event {
    std::string_view phase;          // image, open, init, check, bitrate, erase, write, ...
    std::string_view result = "ok";  // ok, retry, failed
    std::size_t block = 0;           // from 1 in the write phase, else 0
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
};

// kAuto must be resolved by the caller (bar on a terminal, else plain).
std::unique_ptr<Reporter> make_reporter(ProgressStyle style, std::ostream& out);

// "12.3 KiB/s"; "1:05" (minutes and seconds).
std::string format_rate(double bytes_per_second);
std::string format_duration(double seconds);

// The bar line for a block event: percentage, bytes, rate and time left.
std::string format_bar(const Event& event);

}  // namespace kova::flash

#include "app/gang.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "app/board_recorder.h"
#include "app/interrupt.h"
#include "app/port_lookup.h"
#include "app/record_append.h"
#include "app/serial_image.h"
#include "app/system.h"
#include "app/terminal.h"
#include "app/tool_error.h"
#include "cli/command_line.h"
#include "common/format.h"
#include "common/port_arg.h"
#include "image/sha256.h"
#include "progress/json_line.h"

namespace kova::flash {
namespace {

using Clock = std::chrono::steady_clock;

// A signal handler cannot wake the wait below; it looks this often.
constexpr auto kSignalPoll = std::chrono::milliseconds(20);

// What a board may take to stop beyond its erase, which the first Ctrl-C lets end:
// a probe of the adapter and the close of the port.
constexpr auto kStopMargin = std::chrono::seconds(10);

struct Board {
    std::string port;
    std::string child_port;  // as the child opens it
    std::uint64_t serial = 0;
    std::unique_ptr<ChildProcess> child;
    std::string out_rest, err_rest;  // a line under way
    std::string phase = "start";
    std::uint64_t done = 0, total = 0;
    std::string block, blocks, address;  // of the last write line
    unsigned retries = 0;
    std::size_t blocks_written = 0;     // since the last erase reported
    std::optional<std::uint16_t> node;  // of the last line that named one
    double rate = 0;
    std::string failure;     // the line of the failed event, or the child's last error
    std::string last_error;  // on its standard error
    int streams_open = 2;
    int exit_code = -2;  // -2 while it runs
    Clock::time_point started = Clock::now();
    std::chrono::system_clock::time_point started_at = std::chrono::system_clock::now();
    std::optional<Clock::time_point> stop_by;  // set by the first stop passed on
    bool ended_by_force = false;
    double seconds = 0;
    unsigned tenth = ~0u;
};

// A chunk from one board's pipe, or its end (empty text).
struct Chunk {
    std::size_t board;
    bool error;
    std::string text;
};

std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text += std::string(width - text.size(), ' ');
    return text;
}

class Gang {
  public:
    Gang(const FlashCommand& command, ProgressStyle style, std::string sha256,
         std::uint64_t file_size)
        : c_(command),
          sha256_(std::move(sha256)),
          file_size_(file_size),
          style_(style == ProgressStyle::kBar && !terminal_takes_cursor_moves()
                     ? ProgressStyle::kPlain
                     : style) {}

    int run() {
        const std::vector<std::string> ports = child_ports();
        for (std::size_t i = 0; i < ports.size(); ++i) start(i, ports[i]);
        while (running()) {
            pass_on_signals();
            end_stragglers();
            std::unique_lock lock(mutex_);
            arrived_.wait_for(lock, kSignalPoll, [this] { return !chunks_.empty(); });
            std::deque<Chunk> chunks;
            chunks.swap(chunks_);
            lock.unlock();
            for (Chunk& chunk : chunks) take(chunk);
            if (style_ == ProgressStyle::kBar) draw_bars();
        }
        for (std::thread& t : readers_) t.join();
        return summarize();
    }

  private:
    // The port each board's flasher opens: one named by its adapter's identity is found
    // here, before any board starts, so that a missing adapter or one given twice under
    // two names stops the whole gang.
    std::vector<std::string> child_ports() const {
        std::vector<std::string> ports;
        std::vector<std::int32_t> numbers;
        for (const std::string& port : c_.gang_ports) {
            const bool by_identity = is_port_identity(port);
            const std::int32_t number = by_identity ? port_by_identity(port) : number_of(port);
            ports.push_back(by_identity ? "COM" + std::to_string(number) : port);
            numbers.push_back(number);
        }
        // The command line has told apart the ports given by number or path; an identity
        // may lead to one of them.
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                if (numbers[i] != numbers[j]) continue;
                throw ToolError(kExitUsage, "--port " + c_.gang_ports[i] + " is COM" +
                                                std::to_string(numbers[i]) + ", given already as " +
                                                c_.gang_ports[j]);
            }
        }
        return ports;
    }

    static std::int32_t number_of(const std::string& port) {
        return common::parse_port(resolve_links(port), device_paths_supported()).value_or(0);
    }

    // Board i, in --port order, gets the serial number first + i.
    void start(std::size_t i, const std::string& child_port) {
        Board board;
        board.port = c_.gang_ports[i];
        board.child_port = child_port;
        std::vector<std::string> args = c_.gang_args;
        for (const char* a : {"--port", child_port.c_str(), "--progress", "json", "--image-sha256",
                              sha256_.c_str()})
            args.push_back(a);
        if (c_.serial) {
            board.serial = c_.serial->first + i;
            args.push_back("--serial");
            args.push_back(std::to_string(board.serial));
        }
        board.child = start_child(args);
        boards_.push_back(std::move(board));
        const std::size_t index = boards_.size() - 1;
        ChildProcess* child = boards_.back().child.get();
        for (const bool error : {false, true}) {
            readers_.emplace_back([this, index, child, error] {
                for (;;) {
                    std::string text = error ? child->read_error() : child->read_output();
                    const bool end = text.empty();
                    {
                        const std::lock_guard lock(mutex_);
                        chunks_.push_back({index, error, std::move(text)});
                    }
                    arrived_.notify_one();
                    if (end) return;
                }
            });
        }
    }

    bool running() const {
        for (const Board& b : boards_) {
            if (b.exit_code == -2) return true;
        }
        return false;
    }

    // Each Ctrl-C here is one Ctrl-C to every board: the second one during an erase too.
    void pass_on_signals() {
        const unsigned signals = interrupt_count();
        for (; passed_ < signals; ++passed_) {
            for (Board& b : boards_) {
                if (b.exit_code != -2) continue;
                b.child->stop(interrupt_exit_code() == kExitTerminated);
                if (!b.stop_by) b.stop_by = Clock::now() + stop_grace();
            }
        }
    }

    std::chrono::milliseconds stop_grace() const {
        return std::chrono::milliseconds(c_.erase_timeout) + kStopMargin;
    }

    // A board that was told to stop and did not is ended, lest the parent wait for it
    // for good.
    void end_stragglers() {
        for (Board& b : boards_) {
            if (b.exit_code != -2 || b.ended_by_force || !b.stop_by || Clock::now() < *b.stop_by)
                continue;
            b.child->end_now();
            b.ended_by_force = true;
        }
    }

    void take(Chunk& chunk) {
        Board& b = boards_[chunk.board];
        if (chunk.text.empty()) {
            if (--b.streams_open == 0) finish(b);
            return;
        }
        std::string& rest = chunk.error ? b.err_rest : b.out_rest;
        rest += chunk.text;
        for (std::size_t end; (end = rest.find('\n')) != std::string::npos;) {
            std::string line = rest.substr(0, end);
            rest.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (chunk.error) {
                if (line.empty()) continue;
                b.last_error = line;
                note(b.port + ": " + line);
            } else {
                report(b, line);
            }
        }
    }

    void finish(Board& b) {
        b.exit_code = b.child->wait();
        b.seconds = std::chrono::duration<double>(Clock::now() - b.started).count();
        if (b.ended_by_force) {
            b.exit_code = interrupt_exit_code();
            b.failure = "did not stop within " + std::to_string(stop_grace().count() / 1000) +
                        " s of the interrupt and was ended: its node may be partly erased or "
                        "written: flash again";
        }
        if (b.failure.empty() && b.exit_code < 0) {
            b.failure = "the flasher for this port was ended by a signal before it said why; " +
                        left_behind(b.phase);
        }
        if (b.ended_by_force || b.exit_code < 0) record_for(b);
        if (b.failure.empty() && b.exit_code != kExitOk) {
            b.failure =
                b.last_error.empty() ? "the flasher ended without saying why" : b.last_error;
            if (b.failure.starts_with("kova-flash: ")) b.failure.erase(0, 12);
        }
    }

    void report(Board& b, const std::string& line) {
        const auto fields = read_json_object(line);
        if (fields.empty()) return;
        const auto field = [&](const char* key) {
            const auto it = fields.find(key);
            return it == fields.end() ? std::string() : it->second;
        };
        b.phase = field("phase");
        const std::string node = field("node");
        if (!node.empty() && node != "null") b.node = static_cast<std::uint16_t>(std::stoul(node));
        if (b.phase == "erase") b.blocks_written = 0;
        if (b.phase == "write" && field("result") == "ok") ++b.blocks_written;
        b.done = std::strtoull(field("done").c_str(), nullptr, 10);
        b.total = std::strtoull(field("total").c_str(), nullptr, 10);
        b.rate = std::strtod(field("rate").c_str(), nullptr);
        if (b.phase == "write") {
            b.block = field("block");
            b.blocks = field("blocks");
            b.address = field("address");
        }
        if (field("result") == "retry") ++b.retries;
        const std::string message = field("message");
        const bool failed = field("result") == "failed";
        if (failed) b.failure = message;
        if (style_ == ProgressStyle::kJson) {
            // The child's own number gives way to one over all the boards' lines.
            const std::size_t after_seq = line.starts_with("{\"seq\":") ? line.find(',') : 0;
            std::cout << "{" << json_string("port") << ":" << json_string(b.port) << ","
                      << json_string("seq") << ":" << ++sequence_ << ","
                      << line.substr(after_seq + 1) << std::endl;
        } else if (style_ == ProgressStyle::kPlain) {
            plain(b, message, failed);
        }
    }

    void plain(Board& b, const std::string& message, bool failed) {
        if (b.phase == "write" && message.empty()) {
            const unsigned tenth = b.total ? static_cast<unsigned>(b.done * 10 / b.total) : 10;
            if (tenth == b.tenth) return;
            b.tenth = tenth;
            char address[16];
            std::snprintf(address, sizeof address, "0x%08lX",
                          std::strtoul(b.address.c_str(), nullptr, 10));
            std::cout << b.port << ": write: " << b.done * 100 / (b.total ? b.total : 1) << "%  "
                      << b.done << "/" << b.total << " bytes  block " << b.block << "/" << b.blocks
                      << " at " << address << "  " << format_rate(b.rate) << std::endl;
            return;
        }
        if (b.phase == "library") return;
        if (!message.empty())
            std::cout << b.port << ": " << (failed ? "failed: " : "") << message << std::endl;
    }

    // Cut to the terminal's width less one column, so that a redraw never wraps and the
    // cursor moves up over exactly one line per board.
    std::string bar(const Board& b, unsigned columns) const {
        Event e;
        e.done = b.done;
        e.total = b.total;
        e.seconds = b.rate > 0 ? b.done / b.rate : 0;
        std::string state = b.exit_code == -2 ? b.phase
                            : b.exit_code == kExitOk
                                ? "done"
                                : "failed (exit " + std::to_string(b.exit_code) + ")";
        const std::string port = padded(b.port, width()) + "  ";
        const std::size_t room = columns > 1 ? columns - 1 : 0;
        const std::size_t fixed = port.size() + 2 + state.size();
        if (room == 0) return port + format_bar(e) + "  " + state;
        return cut(port + fit_bar(e, room > fixed ? room - fixed : 1) + "  " + state, room);
    }

    // What a board says on standard error (an erase it waits for, its failure) is passed
    // on at once; above the bars, so that they stay in place.
    void note(const std::string& line) {
        if (style_ == ProgressStyle::kBar) {
            notes_.push_back(line);
        } else {
            std::cerr << line << std::endl;
        }
    }

    void draw_bars() {
        if (drawn_) std::cout << "\x1b[" << boards_.size() << "A";
        for (const std::string& line : notes_) std::cout << "\r\x1b[2K" << line << "\n";
        notes_.clear();
        const unsigned columns = terminal_columns();
        for (const Board& b : boards_) std::cout << "\r\x1b[2K" << bar(b, columns) << "\n";
        std::cout << std::flush;
        drawn_ = true;
    }

    std::size_t width() const {
        std::size_t w = 4;
        for (const Board& b : boards_) w = std::max(w, b.port.size());
        return w;
    }

    std::string nodes_text() const {
        std::string text;
        for (const std::uint16_t n : c_.nodes)
            text += (text.empty() ? "" : ",") + std::to_string(n);
        return text;
    }

    int summarize() const {
        int worst = kExitOk;
        for (const Board& b : boards_)
            worst = std::max(worst, b.exit_code < 0 ? kExitFailed : b.exit_code);
        if (style_ == ProgressStyle::kJson) {
            for (const Board& b : boards_) {
                JsonLine line;
                line.add("port", b.port).add("seq", ++sequence_).add("phase", "board");
                if (c_.nodes.size() == 1) {
                    line.add("node", c_.nodes.front());
                } else {
                    line.add_null("node");
                }
                std::cout << line.add("nodes", c_.nodes)
                                 .add("result", b.exit_code == kExitOk ? "ok" : "failed")
                                 .add("exit", b.exit_code)
                                 .add("done", b.done)
                                 .add("seconds", b.seconds)
                                 .add("rate", b.rate)
                                 .add("message", b.failure)
                                 .str()
                          << std::endl;
            }
            std::cout << JsonLine()
                             .add("seq", ++sequence_)
                             .add("phase", "done")
                             .add_null("node")
                             .add("result", worst == kExitOk ? "ok" : "failed")
                             .add("exit", worst)
                             .str()
                      << std::endl;
            return worst;
        }
        const std::size_t w = width();
        std::cout << padded("port", w) << "  node  result   bytes   time     retries  rate\n";
        for (const Board& b : boards_) {
            char row[200];
            std::snprintf(row, sizeof row, "%s  %-4s  %-7s  %6llu  %6s s  %7u  %s",
                          padded(b.port, w).c_str(), nodes_text().c_str(), result_text(b).c_str(),
                          static_cast<unsigned long long>(b.done),
                          common::fixed(b.seconds, 2).c_str(), b.retries,
                          format_rate(b.rate).c_str());
            std::cout << row << "\n";
        }
        for (const Board& b : boards_) {
            if (b.exit_code != kExitOk) std::cout << b.port << ": " << b.failure << "\n";
        }
        std::cout << std::flush;
        return worst;
    }

    // A board whose flasher was ended before it could say so gets its record from here:
    // the node it was on, in the phase it reported last.
    void record_for(const Board& b) {
        if (c_.record.file.empty()) return;
        try {
            BoardRecorder recorder(c_, file_size_, sha256_);
            const auto port =
                common::parse_port(resolve_links(b.child_port), device_paths_supported());
            if (port) recorder.set_port(*port);
            recorder.set_serial(b.serial);
            recorder.begin(b.node.value_or(c_.nodes.front()), b.started_at);
            const int exit_code = b.exit_code < 0 ? kExitFailed : b.exit_code;
            const std::string problem = recorder.write(
                {exit_code, b.phase, b.blocks_written, b.retries, b.seconds, b.rate});
            if (!problem.empty())
                note(b.port + ": its record did not go into " + c_.record.file + ": " + problem);
        } catch (const ToolError& e) {
            note(b.port + ": its record did not go in: " + e.what());
        }
    }

    static std::string result_text(const Board& b) {
        switch (b.exit_code) {
            case kExitOk:
                return "ok";
            case kExitInterrupted:
                return "interrupted";
            case kExitTerminated:
                return "terminated";
            case -1:
                return "killed";
            default:
                return "exit " + std::to_string(b.exit_code);
        }
    }

    // What a board that ended without a word may have left, by the phase it reported last.
    static std::string left_behind(const std::string& phase) {
        if (phase == "erasing" || phase == "erase" || phase == "write" || phase == "retry") {
            return "its node may be partly erased or written: flash again";
        }
        if (phase == "execute" || phase == "verify" || phase == "done") {
            return "its node's image was written";
        }
        return "its node was not erased";
    }

    const FlashCommand& c_;
    const std::string sha256_;
    const std::uint64_t file_size_;
    const ProgressStyle style_;
    std::vector<Board> boards_;
    std::vector<std::thread> readers_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Chunk> chunks_;
    unsigned passed_ = 0;
    mutable std::uint64_t sequence_ = 0;  // of the JSON lines printed
    bool drawn_ = false;
    std::vector<std::string> notes_;  // for the next redraw
};

}  // namespace

int run_gang(const FlashCommand& command, ProgressStyle style) {
    if (command.image.path == "-") {
        throw ToolError(kExitUsage, "an image from standard input goes to one port only");
    }
    // The image is read here once, so that a bad file is told once, not per port, and
    // each board is given its hash: every one flashes these bytes or none.
    std::string sha256;
    std::uint64_t size = 0;
    try {
        const std::string content = read_image_file(command.image.path);
        board_image(parse_image(command.image, content), command);
        sha256 = sha256_hex(content);
        size = content.size();
    } catch (const ImageError& e) {
        throw ToolError(kExitImage, command.image.path + ": " + e.what() + "; nothing was sent");
    }
    // Told once here, not by every board.
    if (!command.record.file.empty()) {
        const std::string problem = append_locked(command.record.file, "");
        if (!problem.empty()) {
            throw ToolError(kExitUsage, "--record " + command.record.file + ": " + problem +
                                            "; nothing was sent");
        }
    }
    Gang gang(command, style, sha256, size);
    return gang.run();
}

}  // namespace kova::flash

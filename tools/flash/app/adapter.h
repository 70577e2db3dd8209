// The one link to the adapter, through the library's exports only: open from
// construction to destruction. What the library prints on standard output during
// a call is caught and handed to a sink, so that the tool's own output stays whole.
// Each call runs on a thread of its own while this one watches for Ctrl-C: by
// default a signal abandons the call at once, reports what the command set with
// on_abandon and ends the process (the system closes the port).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/system.h"
#include "app/waiting_call.h"
#include "cli/link_options.h"
#include "update/update_target.h"

namespace kova::flash {

using LineSink = std::function<void(std::string_view line)>;

class Adapter {
  public:
    // Opens port at the line speed of link; throws ToolError when it does not open.
    // Messages name shown_port, where the port opened stands in for another.
    Adapter(const LinkOptions& link, std::int32_t port, LineSink library_lines,
            std::int32_t shown_port);
    ~Adapter();
    Adapter(const Adapter&) = delete;
    Adapter& operator=(const Adapter&) = delete;

    // "COM5 (/dev/ttyS4)", or "COM5" where ports have no device path.
    const std::string& name() const { return name_; }

    // Runs one library call, passing on what it printed; leave decides on Ctrl-C.
    template <class Call>
    auto call(Call f, const LeaveWhen& leave = leave_at_once) {
        decltype(f()) result{};
        std::string printed;
        run_waiting([&] { printed = capture_stdout([&] { result = f(); }); }, leave,
                    [this] { abandon(); });
        pass_on(printed);
        return result;
    }

    // What to report before the process ends in the middle of a call.
    void on_abandon(std::function<void()> report) { report_abandon_ = std::move(report); }

    // Whether the adapter answers a read of its CAN bit rate, in one of a few tries:
    // after a call failed, this tells a vanished adapter from a failed frame.
    bool answers(std::uint32_t timeout);

    // Throws ToolError (exit 4) unless the adapter answers.
    void require_answer(std::uint32_t timeout);

    // Sets the adapter's CAN bit rate; throws ToolError when it does not answer.
    void set_bitrate(std::uint32_t bitrate, std::uint32_t timeout);
    // The same, giving the library's result code.
    std::int32_t write_bitrate(std::uint32_t bitrate, std::uint32_t timeout);

    static bool leave_at_once(unsigned) { return true; }

  private:
    void pass_on(const std::string& text) const;
    [[noreturn]] void abandon() const;

    LineSink sink_;
    std::string name_;
    std::function<void()> report_abandon_;
};

// The name of a port for messages, with its device where there is one.
std::string port_name(std::int32_t port);

// The sink for the library's lines: standard error with --verbose, else nowhere.
LineSink library_lines(const LinkOptions& link);

}  // namespace kova::flash

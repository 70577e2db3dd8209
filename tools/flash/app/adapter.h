// The one link to the adapter, through the library's exports only: open from
// construction to destruction. What the library prints on standard output during
// a call is caught and handed to a sink, so that the tool's own output stays whole.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/system.h"
#include "cli/command_line.h"

namespace kova::flash {

using LineSink = std::function<void(std::string_view line)>;

class Adapter {
  public:
    // Opens port at the line speed of link; throws ToolError when it does not open.
    Adapter(const LinkOptions& link, std::int32_t port, LineSink library_lines);
    ~Adapter();
    Adapter(const Adapter&) = delete;
    Adapter& operator=(const Adapter&) = delete;

    // "COM5 (/dev/ttyS4)", or "COM5" where ports have no device path.
    const std::string& name() const { return name_; }

    // Runs one library call, passing on what it printed.
    template <class Call>
    auto call(Call f) {
        decltype(f()) result{};
        pass_on(capture_stdout([&] { result = f(); }));
        return result;
    }

    // Sets the adapter's CAN bit rate; throws ToolError when it does not answer.
    void set_bitrate(std::uint32_t bitrate, std::uint32_t timeout);

  private:
    void pass_on(const std::string& text) const;

    LineSink sink_;
    std::string name_;
};

// The name of a port for messages, with its device where there is one.
std::string port_name(std::int32_t port);

}  // namespace kova::flash

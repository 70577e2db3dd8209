// What the flasher asks of the operating system beyond the library: posix/ and
// win32/ each implement it, chosen by CMake.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "record/board_record.h"

namespace kova::flash {

bool stdout_is_terminal();

// Standard input as bytes: a text-mode stdin would turn CR LF into LF and end a raw
// binary image at its first 0x1A.
void read_stdin_as_bytes();

// Whether the terminal on standard output takes cursor moves (ANSI escapes), turning
// them on where the system must be asked; stacked progress bars need them.
bool terminal_takes_cursor_moves();

// Where the system has a break signal of its own (Windows' Ctrl-Break, the one signal
// a parent can send a child of another process group), handler gets it too.
void catch_break(void (*handler)(int));

// Where signals do not reach a child of this program (under Wine the console's events
// reach no child in a process group of its own), the stop channel from its parent:
// each stop there comes to handler as SIGINT or SIGTERM, and the parent's end of the
// channel closing (the parent gone) as SIGTERM. Nothing where there is no such channel.
void catch_parent_stop(void (*handler)(int));

// Where the system has them: output to a pipe whose reader is gone fails as a write
// rather than ending the process, and a hang-up (the terminal closed) comes to handler
// as a request to stop, as SIGTERM does.
void ignore_broken_pipes();
void catch_hangup(void (*handler)(int));

// Why the device behind a port does not open, as far as the system tells without
// opening it ("no such device", "permission denied"); empty when it tells nothing.
std::string port_open_problem(std::int32_t port);

// Whether --port takes device paths here, as the fixed Linux rule names them.
bool device_paths_supported();

// The device behind a port number, where the system names ports by path.
std::optional<std::string> port_device(std::int32_t port);

// What the system knows of the device behind a port, such as its USB vendor and
// product ("USB 0403:6001 FTDI FT232R USB UART"); empty when nothing.
std::string port_details(std::int32_t port);

// The USB identity of the adapter behind a port, where the system tells it.
std::optional<UsbIdentity> port_usb(std::int32_t port);

// The port's name in /dev/serial/by-path, which follows the socket, not the adapter;
// nothing where the system has no such names.
std::optional<std::string> port_by_path(std::int32_t port);

// The device a path leads to with its links followed (/dev/serial/by-id/... to
// /dev/ttyUSB0); the path itself where it leads nowhere or the system has no links.
std::string resolve_links(const std::string& path);

// Runs call with standard output caught, and returns what was printed to it
// meanwhile (at most a few lines: the pipe behind it must not fill up).
std::string capture_stdout(const std::function<void()>& call);

// Gives standard output back while a capture is still under way on another thread:
// for a last word before the process ends in the middle of a call.
void restore_stdout();

// The descriptor calls the capture is made of, as the system spells them. A pipe
// opens in binary mode where the system has a text mode.
bool open_pipe(int ends[2]);
int duplicate(int fd);
void redirect(int from, int to);  // to becomes a copy of from
void close_descriptor(int fd);
int read_descriptor(int fd, char* buffer, unsigned size);        // bytes read; 0 at the end
bool write_descriptor(int fd, const char* data, unsigned size);  // false when not all went out

// A child process of this program, with its standard output and error on pipes of
// their own and apart from this one's Ctrl-C: signals reach it only through stop().
class ChildProcess {
  public:
    virtual ~ChildProcess() = default;
    // What the child wrote next on standard output (or error); blocks; empty at the end.
    virtual std::string read_output() = 0;
    virtual std::string read_error() = 0;
    // Passes on one Ctrl-C, or SIGTERM where terminate is set.
    virtual void stop(bool terminate) = 0;
    // Ends the child at once: for one that did not stop when told.
    virtual void end_now() = 0;
    // Waits for the end: the exit code, or -1 when the child died otherwise.
    virtual int wait() = 0;
};

// Starts this program again with args (not counting its own name); throws ToolError
// when it cannot.
std::unique_ptr<ChildProcess> start_child(const std::vector<std::string>& args);

}  // namespace kova::flash

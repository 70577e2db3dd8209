// The operating-system services the link needs, in the link's own terms: events, one
// thread, sleep, a monotonic clock, the serial port (set it up, write within a time,
// read or be woken) and the numbers of the machine's serial ports. win32/ and posix/
// each implement it natively; nothing outside src/platform/ includes a system header.
#pragma once

#include <cstdint>
#include <memory>

namespace kova::platform {

// An event or a thread; kInvalidHandle marks "none".
using Handle = void*;
inline Handle const kInvalidHandle = reinterpret_cast<Handle>(~std::uintptr_t{0});

constexpr std::uint32_t kInfinite = 0xFFFFFFFF;

// The system's own code for why a call failed; kNoError when it did not fail.
using SysError = std::uint32_t;
constexpr SysError kNoError = 0;
// True for a failure that means the device itself is gone (a hang-up, an adapter
// unplugged), as opposed to one call that went wrong.
bool device_gone(SysError error);

// Auto-reset events: one satisfied wait clears the signal.
Handle event_create();  // not signalled, unnamed; kInvalidHandle on failure
void event_set(Handle event);
void event_reset(Handle event);
bool event_wait(Handle event, std::uint32_t timeout_ms);  // true when signalled in time
void event_close(Handle event);

// The reader thread. thread_wait returns once the thread has left library code for
// good, so that the caller may release what it used (also while the library unloads).
using ThreadProc = void (*)(void* arg);
Handle thread_start(ThreadProc proc, void* arg);  // kInvalidHandle on failure
void thread_wait(Handle thread);
bool thread_is_current(Handle thread);
void thread_close(Handle thread);
// The calling thread's identity, never 0; unique among the threads that run.
std::uint64_t current_thread_id();

void sleep_ms(std::uint32_t ms);
std::uint64_t monotonic_ns();

// The adapter's line: 8 data bits, no parity and one stop bit at baud_rate. The port
// keeps every other setting (flow control included) as it found it.
struct LineSettings {
    std::uint32_t baud_rate = 0;
};

// When a read ends, in milliseconds: once bytes have come, at the latest gap_ms (1 at the
// least) after the line falls silent, without waiting for the buffer to fill; on a
// silent line after idle_ms, with nothing.
struct ReadPolicy {
    std::uint32_t gap_ms = 0;
    std::uint32_t idle_ms = 0;
};

// What a read or a write did: count bytes moved, or error when the call failed.
struct Transfer {
    std::uint32_t count = 0;
    SysError error = kNoError;
};

// How a drain ended: the output queue was empty at the first look (or the system
// cannot say), emptied while the drain waited, or still held bytes when it gave up.
enum class Drained { kAtOnce, kAfterWaiting, kStuck };

// One open serial device. Writes run on the callers' thread, reads on the reader
// thread; wake() may come from any thread.
class SerialPort {
  public:
    virtual ~SerialPort() = default;
    virtual void purge() = 0;  // drops what both queues hold
    virtual SysError set_queues(std::uint32_t in, std::uint32_t out) = 0;
    virtual SysError set_line(const LineSettings& line) = 0;
    virtual SysError set_read_policy(const ReadPolicy& policy) = 0;
    // Writes length bytes, giving up after timeout_ms (kInfinite: no limit): error when
    // the device refused the write at once, else count tells how many went out before the
    // write ended or was cut short. Nothing of the write goes on after it returns, so data
    // may be reused at once.
    virtual Transfer write(const std::uint8_t* data, std::uint32_t length,
                           std::uint32_t timeout_ms) = 0;
    // What has come, up to capacity, waiting as the read policy says; count 0 and no
    // error when nothing came in that time or the port was woken.
    virtual Transfer read(std::uint8_t* data, std::uint32_t capacity) = 0;
    // True when threads may take turns at reading this port, each read with a bound of its
    // own (read_within); false keeps every read on the reader thread (read()), and a
    // forked child's copy says false: its reads are not its own.
    virtual bool reads_shared() const { return false; }
    // As read, but on a silent line it ends after idle_ms (0: with what has come). Only
    // asked of a port that shares its reads.
    virtual Transfer read_within(std::uint8_t* data, std::uint32_t capacity,
                                 std::uint32_t /*idle_ms*/) {
        return read(data, capacity);
    }
    // Ends the read under way, and every later one, at once: the port is being closed.
    virtual void wake() = 0;
    // The bytes that reads have taken from the port since it opened and those that have
    // come in that no read has taken yet, counted at one moment: a byte that a read takes
    // meanwhile is in the one count or the other, never in both or in neither.
    virtual std::uint64_t input_mark() = 0;
    // Returns once the device has sent every byte written to it, or after timeout_ms.
    virtual Drained drain(std::uint32_t timeout_ms) = 0;
};

// Opens serial ports by number (the n of COMn). Tests substitute scripted ports.
class SerialOpener {
  public:
    virtual ~SerialOpener() = default;
    // nullptr with error set when the device cannot be opened.
    virtual std::unique_ptr<SerialPort> open(std::int32_t port, SysError& error) = 0;
};

SerialOpener& system_serial();

// The machine's serial ports by number, in the order the system lists them.
class PortList {
  public:
    virtual ~PortList() = default;
    // One look at the system's list: how many ports it shows, with the first capacity
    // of their numbers stored in numbers (which may be null when capacity is 0).
    virtual std::uint32_t list(std::int32_t* numbers, std::uint32_t capacity) = 0;
};

PortList& system_ports();

}  // namespace kova::platform

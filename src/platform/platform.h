// The operating-system services the link needs, behind one narrow interface:
// events, one thread, sleep, a monotonic clock and the serial port with
// overlapped (start, wait, collect) reads and writes. win32/ and posix/ each
// implement it; nothing outside src/platform/ includes a system header.
#pragma once

#include <cstdint>
#include <memory>

namespace kova::platform {

// An event or a thread; kInvalidHandle marks "none".
using Handle = void*;
inline Handle const kInvalidHandle = reinterpret_cast<Handle>(~std::uintptr_t{0});

constexpr std::uint32_t kInfinite = 0xFFFFFFFF;

// The error codes the link compares with. On POSIX, other codes are errno values.
constexpr std::uint32_t kErrorIoPending = 997;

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

// True while the process is ending: the other threads are already gone, so
// teardown must not wait for them.
bool process_terminating();

// Line settings that the link reads and changes; the port keeps every other
// setting as it read it.
struct LineSettings {
    std::uint32_t DCBlength = 0;
    std::uint32_t BaudRate = 0;
    std::uint8_t ByteSize = 0;
    std::uint8_t Parity = 0;    // 0: none
    std::uint8_t StopBits = 0;  // 0: one stop bit
};

struct Timeouts {
    std::uint32_t read_interval;
    std::uint32_t read_total_multiplier;
    std::uint32_t read_total_constant;
    std::uint32_t write_total_multiplier;
    std::uint32_t write_total_constant;
};

// Completion record of one overlapped operation with its auto-reset event.
// The port implementation keeps its own bookkeeping in os.
struct IoRecord {
    alignas(8) unsigned char os[32] = {};
    Handle event = kInvalidHandle;
};

enum class IoStart {
    kDone,     // finished at once; count holds the bytes transferred
    kPending,  // under way; wait on the record, then collect its result
    kFailed,   // failed at once; last_error() tells why
};

// One open serial device. Writes run on the callers' thread, reads on the reader
// thread; cancel() on the read record may come from another thread.
class SerialPort {
  public:
    virtual ~SerialPort() = default;
    virtual void purge() = 0;  // abort pending I/O, clear both queues
    virtual bool setup_queues(std::uint32_t in, std::uint32_t out) = 0;
    virtual bool get_state(LineSettings& settings) = 0;
    virtual bool set_state(const LineSettings& settings) = 0;
    virtual bool set_timeouts(const Timeouts& timeouts) = 0;
    virtual IoStart write(IoRecord& io, const std::uint8_t* data, std::uint32_t length,
                          std::uint32_t& count) = 0;
    virtual IoStart read(IoRecord& io, std::uint8_t* data, std::uint32_t capacity,
                         std::uint32_t& count) = 0;
    // Waits on the record's event; true when it was signalled in time.
    virtual bool wait(IoRecord& io, std::uint32_t timeout_ms) = 0;
    // Bytes transferred by the record's operation, 0 while it is still under way.
    virtual std::uint32_t result(IoRecord& io) = 0;
    // Asks the record's operation to end early; its event is set when it has.
    virtual void cancel(IoRecord& io) = 0;
    // The error code of the last failed call on this thread.
    virtual std::uint32_t last_error() = 0;
    // Bytes that have come in and that no read has taken yet.
    virtual std::uint32_t input_waiting() = 0;
};

// Opens serial ports by number (the n of COMn). Tests substitute scripted ports.
class SerialOpener {
  public:
    virtual ~SerialOpener() = default;
    // nullptr with error set when the device cannot be opened.
    virtual std::unique_ptr<SerialPort> open(std::int32_t port, std::uint32_t& error) = 0;
};

SerialOpener& system_serial();

// The machine's table of serial ports, read only: one value per port, its data the
// port's name as UTF-16 text, terminated or not. Windows reads the registry key
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM; POSIX lists the serial devices present.
class PortRegistryKey {
  public:
    virtual ~PortRegistryKey() = default;  // closes the key
    // Reads the value at index. name_units: capacity in UTF-16 units in, units stored
    // (terminator excluded) out; data_bytes: capacity in, bytes stored out. 0 when the
    // value was read; any other code when there is none at index, when its name or its
    // data does not fit, or on any other error.
    virtual std::uint32_t enum_value(std::uint32_t index, char16_t* name, std::uint32_t& name_units,
                                     std::uint8_t* data, std::uint32_t& data_bytes) = 0;
};

class PortRegistry {
  public:
    virtual ~PortRegistry() = default;
    // The table opened for reading; nullptr when it cannot be read.
    virtual std::unique_ptr<PortRegistryKey> open() = 0;
};

PortRegistry& system_port_registry();

}  // namespace kova::platform

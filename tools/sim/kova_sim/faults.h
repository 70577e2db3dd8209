// The virtual adapter's fault switches, each in one row: its member, its type, the name
// that kova-sim's option (--NAME) and control line ("fault NAME VALUE") give it, and what
// it does. Options, control line, tests and the soak all read this table; a new switch is
// a row here and its behaviour in adapter_protocol.cpp.
//
// Line faults hit the bytes to the host; faults-from-host adds the host's bytes. Copies:
// every frame the adapter hears on the bus reaches the host copies more times,
// copy_delay_ms apart, as a frame sent again after an error in its last bit or repeated
// by a gateway. With copy_delay_random each copy comes instead at its own random time
// from 0 to copy_delay_ms after the frame, as copies through gateways with queues of
// their own do: copies may then come in any order, and their spread varies. Stopped
// reads: the adapter takes no bytes from the host, the line's queue fills, and then the
// host's writes stall; cleared, it reads the backlog. A double is a probability per byte.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#define KOVA_SIM_FAULTS(X)                                                                       \
    X(bool, config_silent, "config-silent", "no answer to configuration requests")               \
    X(std::uint32_t, config_delay_ms, "config-delay-ms",                                         \
      "answer configuration requests this late")                                                 \
    X(bool, config_wrong_id, "config-wrong-id",                                                  \
      "answer configuration requests with another identifier")                                   \
    X(double, corrupt_probability, "corrupt",                                                    \
      "probability that a byte to the host has a bit flipped")                                   \
    X(double, drop_probability, "drop", "probability that a byte to the host is lost")           \
    X(std::uint32_t, noise_bytes, "noise",                                                       \
      "this many random bytes (never 0xAA) before every packet to the host")                     \
    X(bool, line_faults_from_host, "faults-from-host",                                           \
      "--corrupt and --drop hit the host's bytes too")                                           \
    X(std::uint32_t, copies, "copies", "every frame from the bus reaches the host N more times") \
    X(std::uint32_t, copy_delay_ms, "copy-delay-ms",                                             \
      "the copies come this far apart, the first this late")                                     \
    X(bool, copy_delay_random, "copy-delay-random",                                              \
      "each copy comes at its own random time from 0 to --copy-delay-ms after the frame")        \
    X(bool, host_reads_stopped, "stop-reading",                                                  \
      "take no bytes from the host, so that its writes stall once the line's queue is full")

namespace kova::sim {

// A row's words, for whoever presents the switch.
struct FaultRow {
    const char* name;
    const char* help;
};

template <typename T>
using Plain = T;

// The switches as one set, each held by Hold: FaultValues to pass them as values,
// Faults to switch them at any time from any thread while the adapter runs.
template <template <typename> class Hold>
struct FaultSet {
#define KOVA_SIM_FAULT_MEMBER(type, member, name, help) Hold<type> member{};
    KOVA_SIM_FAULTS(KOVA_SIM_FAULT_MEMBER)
#undef KOVA_SIM_FAULT_MEMBER
};

using FaultValues = FaultSet<Plain>;

// Calls visit(row, the member of each set...) for every switch, in the table's order.
template <typename Visit, typename... Sets>
void for_each_fault(Visit&& visit, Sets&... sets) {
#define KOVA_SIM_FAULT_VISIT(type, member, name, help) visit(FaultRow{name, help}, sets.member...);
    KOVA_SIM_FAULTS(KOVA_SIM_FAULT_VISIT)
#undef KOVA_SIM_FAULT_VISIT
}

struct Faults : FaultSet<std::atomic> {
    FaultValues load() const {
        FaultValues values;
        for_each_fault([](FaultRow, const auto& live, auto& value) { value = live.load(); }, *this,
                       values);
        return values;
    }
    void store(const FaultValues& values) {
        for_each_fault([](FaultRow, auto& live, const auto& value) { live = value; }, *this,
                       values);
    }
};

// Sets the switch called name from text (0 or 1, a whole number, a probability from 0
// to 1, by its type). Returns what was wrong, or nothing when the switch is set.
std::string set_fault(Faults& faults, const std::string& name, const std::string& text);

// Another device on the bus, sending one frame after another at rate_hz (0: none),
// at the adapter's bit rate. Its identifier may be a node's reply identifier.
struct ForeignTraffic {
    std::uint32_t rate_hz = 0;
    std::uint32_t id = 0x123;
    bool extended = false;
    bool remote = false;
    std::uint8_t dlc = 8;  // its data bytes count up from frame to frame
};

}  // namespace kova::sim

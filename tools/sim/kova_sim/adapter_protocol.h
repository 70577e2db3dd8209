// The virtual adapter's protocol in virtual time, with no I/O of its own: bytes from the
// host become configuration answers and bus frames, bus frames become packets to the
// host, and the fault switches act on both ways. The serving loop (adapter.cpp) hands it
// the bytes it reads with the time it read them and carries out its writes; tests hand
// it bytes and a fake line. Not thread-safe: the bus lock guards it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <random>
#include <span>
#include <vector>

#include "kova.h"
#include "kova_sim/bus.h"
#include "kova_sim/config_store.h"
#include "kova_sim/faults.h"
#include "kova_sim/wire.h"

namespace kova::sim {

struct AdapterOptions {
    bool physical_timing = false;
    std::uint32_t line_baud = 0;         // 0: the speed the host set on its side of the port
    std::uint32_t bus_bitrate = 500000;  // until the host writes KOVA_CFG_BITRATE
    std::uint64_t seed = 1;              // for the line faults
};

struct AdapterCounters {
    std::uint64_t packets_in = 0;       // good 16-byte records from the host
    std::uint64_t packets_out = 0;      // packets to the host, raw ones included
    std::uint64_t bad_packets = 0;      // from the host: bad sum, too long, not 16 bytes
    std::uint64_t faults_injected = 0;  // bytes corrupted or dropped, noise runs, config faults,
                                        // copies of frames
    std::uint64_t foreign_frames = 0;   // frames another device put on the bus
    std::uint64_t frames_to_bus = 0;    // host records put on the bus
    std::uint64_t frames_to_host = 0;   // bus frames passed to the host
    std::uint64_t bytes_unread = 0;     // bytes to the host discarded: the host read none
};

// A record's 16 bytes as the line carries them.
std::array<std::uint8_t, 16> record_bytes(const CANMessage& record);

// The adapter's end of the serial line, as the protocol needs it.
class HostLine {
  public:
    virtual ~HostLine() = default;
    // Bytes that reach the host now; returns how many of them the line did not take.
    virtual std::size_t write(std::span<const std::uint8_t> bytes) = 0;
    // The line speed that the host set, 0 if unknown.
    virtual std::uint32_t line_speed() const = 0;
};

class AdapterProtocol final : public BusNode {
  public:
    enum class Content { kPacket, kRawBytes };  // raw bytes go out as they are, unfaulted

    // Plugs into bus, as the adapter and as the sender of injected and foreign frames.
    AdapterProtocol(const AdapterOptions& options, Bus& bus, HostLine& line);

    // Bytes the host wrote, read at read_at; each record acts when its last byte is in.
    void take_host_bytes(std::span<const std::uint8_t> bytes, TimePoint read_at);
    void send_to_host(std::vector<std::uint8_t> bytes, Content content);
    void on_frame(const CanFrame& frame) override;
    // A frame on the bus as if from another node, at the adapter's bit rate.
    void inject_frame(const CANMessage& frame);
    void set_foreign_traffic(const ForeignTraffic& traffic);

    Faults& faults() { return faults_; }
    const std::deque<CANMessage>& host_frames() const { return host_frames_; }
    const std::deque<CANMessage>& config_requests() const { return config_requests_; }
    void clear_logs();
    AdapterCounters counters() const;
    std::vector<std::uint8_t> config_value(std::uint32_t id) const { return config_.read(id); }
    std::uint32_t bitrate() const { return bus_.bitrate(adapter_port_); }

    // Each log keeps the latest records, up to this many.
    static constexpr std::size_t kLogLimit = 1 << 20;

  private:
    void on_record(const CANMessage& record);
    void on_config(const CANMessage& request);
    CANMessage apply_config(const CANMessage& request);
    Duration copy_delay(std::uint32_t copy);
    void foreign_frame(std::uint64_t generation);
    std::vector<std::uint8_t> with_noise_and_faults(std::span<const std::uint8_t> packet);
    std::vector<std::uint8_t> with_line_faults(std::span<const std::uint8_t> bytes);
    bool roll(double probability);
    void write_host(std::span<const std::uint8_t> bytes);
    std::uint32_t line_baud() const;

    const AdapterOptions options_;
    Bus& bus_;
    Scheduler& scheduler_;
    HostLine& line_;
    Faults faults_;
    ParticipantId adapter_port_;
    ParticipantId injector_port_;
    ConfigStore config_;
    PacketDecoder decoder_;
    Pacer from_host_;
    Pacer to_host_;
    std::mt19937_64 rng_;
    std::deque<CANMessage> host_frames_;
    std::deque<CANMessage> config_requests_;
    ForeignTraffic foreign_;
    std::uint64_t foreign_generation_ = 0;  // a change ends the frames of the one before
    std::uint8_t foreign_count_ = 0;
    AdapterCounters counters_;
};

}  // namespace kova::sim

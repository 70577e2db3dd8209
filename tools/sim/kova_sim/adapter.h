// kova::sim::VirtualAdapter: the other end of the host's serial line, in process.
//
// It opens a pseudo-terminal (the host opens COM<port_number()>, that is
// device_path()) and serves the serial packet format on it from one thread:
//  - configuration records (Kind 0xFF): a write (Request 0) goes into the value
//    store and is acknowledged with a record of the same ID carrying the stored
//    value; a read (Request 1) is answered with the ID and the value from Data[0].
//    A write of KOVA_CFG_BITRATE (least significant byte first) sets the bit rate the
//    adapter runs on the bus, before the answer goes out;
//  - every other record is a frame for the virtual bus (Format 1: extended, 0:
//    standard; Request 1: remote), and every frame the adapter hears on the bus goes
//    to the host as a record with Kind 0.
// Virtual bootloader nodes plug into its bus (add_node). With physical timing on,
// bytes take 10 bits each at the line speed in both directions and frames their
// exact length in bits at their bit rate, scheduled on absolute deadlines.
//
// Every member function is thread-safe. docs/virtual-adapter.md has the details.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kova.h"
#include "kova_sim/adapter_protocol.h"
#include "kova_sim/bus.h"
#include "kova_sim/faults.h"
#include "kova_sim/node.h"

namespace kova::sim {

class VirtualAdapter {
  public:
    // Opens the pty and starts serving; throws std::system_error if it cannot.
    explicit VirtualAdapter(const AdapterOptions& options = {});
    ~VirtualAdapter();
    VirtualAdapter(const VirtualAdapter&) = delete;
    VirtualAdapter& operator=(const VirtualAdapter&) = delete;

    std::int32_t port_number() const;
    const std::string& device_path() const;

    // A bootloader node on the bus; it lives as long as the adapter.
    VirtualNode& add_node(const NodeConfig& config);
    VirtualNode* node(std::uint16_t address);
    Faults& faults();

    // Test hooks.
    // A frame on the bus as if from another node, at the adapter's bit rate.
    void inject_frame(const CANMessage& frame);
    // A packet around any payload (a record is 16 bytes; 15 or 17 must leave no trace).
    void send_raw_packet(std::vector<std::uint8_t> payload);
    void send_record(const CANMessage& record);
    // Bytes as they are, on the line after what is queued, without faults.
    void send_raw_bytes(std::vector<std::uint8_t> bytes);
    // Starts, changes or (rate 0) stops another device's frames on the bus.
    void set_foreign_traffic(const ForeignTraffic& traffic);
    // As if the adapter were unplugged: the host's side of the line hangs up, and
    // nothing more is served on it.
    void vanish();

    // Every frame on the bus as a record (Kind 0), the host's and the nodes', as it ends;
    // called on the serving thread with the bus lock held, so it must be quick.
    void tap_bus(std::function<void(const CANMessage&)> tap);

    std::vector<CANMessage> host_frames() const;      // records the host put on the bus
    std::vector<CANMessage> config_requests() const;  // configuration records from the host
    void clear_logs();
    AdapterCounters counters() const;
    BusStats bus_stats() const;
    std::vector<std::uint8_t> config_value(std::uint32_t id) const;
    std::uint32_t bitrate() const;  // the bit rate the adapter runs on the bus

    // Each log keeps the latest records, up to this many.
    static constexpr std::size_t kLogLimit = AdapterProtocol::kLogLimit;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kova::sim

#include "kova_sim/adapter_protocol.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kova::sim {
namespace {

constexpr std::uint64_t kBitsPerByte = 10;  // start bit, 8 data bits, stop bit

CANMessage record_of(std::span<const std::uint8_t> bytes) {
    CANMessage record;
    std::memcpy(&record, bytes.data(), sizeof record);
    return record;
}

void keep_latest(std::deque<CANMessage>& log, const CANMessage& record) {
    log.push_back(record);
    if (log.size() > AdapterProtocol::kLogLimit) log.pop_front();
}

}  // namespace

std::array<std::uint8_t, 16> record_bytes(const CANMessage& record) {
    std::array<std::uint8_t, 16> bytes;
    std::memcpy(bytes.data(), &record, bytes.size());
    return bytes;
}

AdapterProtocol::AdapterProtocol(const AdapterOptions& options, Bus& bus, HostLine& line)
    : options_(options),
      bus_(bus),
      scheduler_(bus.scheduler()),
      line_(line),
      adapter_port_(bus.attach(this, options.bus_bitrate)),
      injector_port_(bus.attach(nullptr, options.bus_bitrate)),
      rng_(options.seed) {
    config_.set_bitrate(options.bus_bitrate);
}

// Each byte ends its crossing of the line 10 bit times after the previous one (or
// after it was written, if the line was idle); a packet counts from its last byte.
void AdapterProtocol::take_host_bytes(std::span<const std::uint8_t> bytes, TimePoint read_at) {
    std::vector<std::uint8_t> faulted;
    if (faults_.line_faults_from_host) {
        faulted = with_line_faults(bytes);
        bytes = faulted;
    }
    const std::uint32_t baud = options_.physical_timing ? line_baud() : 0;
    for (std::uint8_t b : bytes) {
        const TimePoint arrival = from_host_.take(read_at, kBitsPerByte, baud).end;
        if (!decoder_.feed(b)) continue;
        if (decoder_.payload().size() != sizeof(CANMessage)) {
            ++counters_.bad_packets;
            continue;
        }
        ++counters_.packets_in;
        const CANMessage record = record_of(decoder_.payload());
        scheduler_.at(arrival, [this, record] { on_record(record); });
    }
}

void AdapterProtocol::on_record(const CANMessage& record) {
    if (record.Kind == KOVA_KIND_CONFIG) {
        on_config(record);
        return;
    }
    keep_latest(host_frames_, record);
    ++counters_.frames_to_bus;
    bus_.send(adapter_port_, frame_from_record(record));
}

void AdapterProtocol::on_config(const CANMessage& request) {
    keep_latest(config_requests_, request);
    if (faults_.config_silent) {
        ++counters_.faults_injected;
        return;
    }
    CANMessage answer = apply_config(request);
    if (faults_.config_wrong_id) {
        answer.ID ^= 1;
        ++counters_.faults_injected;
    }
    const std::uint32_t delay_ms = faults_.config_delay_ms;
    if (delay_ms > 0) ++counters_.faults_injected;
    scheduler_.after(std::chrono::milliseconds(delay_ms), [this, answer] {
        send_to_host(encode_packet(record_bytes(answer)), Content::kPacket);
    });
}

// Request 1 reads; anything else writes. Either way the answer carries the value.
CANMessage AdapterProtocol::apply_config(const CANMessage& request) {
    if (request.Request != 1) {
        config_.write(request.ID, std::span<const std::uint8_t, 8>(request.Data));
        if (request.ID == KOVA_CFG_BITRATE) bus_.set_bitrate(adapter_port_, config_.bitrate());
    }
    CANMessage answer{};
    answer.ID = request.ID;
    const std::vector<std::uint8_t> value = config_.read(request.ID);
    std::copy(value.begin(), value.end(), answer.Data);
    answer.DataLen = static_cast<std::uint8_t>(value.size());
    answer.Kind = KOVA_KIND_CONFIG;
    answer.Format = 1;
    return answer;
}

void AdapterProtocol::on_frame(const CanFrame& frame) {
    ++counters_.frames_to_host;
    const auto packet = encode_packet(record_bytes(record_from_frame(frame)));
    send_to_host(packet, Content::kPacket);
    for (std::uint32_t i = 1; i <= faults_.copies; ++i) {
        ++counters_.faults_injected;
        scheduler_.after(copy_delay(i), [this, packet] { send_to_host(packet, Content::kPacket); });
    }
}

// Random delays are drawn in microseconds, so that copies of one frame seldom tie.
Duration AdapterProtocol::copy_delay(std::uint32_t copy) {
    const std::uint32_t delay_ms = faults_.copy_delay_ms;
    if (!faults_.copy_delay_random)
        return std::chrono::milliseconds(std::uint64_t{delay_ms} * copy);
    const std::uint64_t most_us = std::uint64_t{delay_ms} * 1000;
    return std::chrono::microseconds(
        std::uniform_int_distribution<std::uint64_t>(0, most_us)(rng_));
}

void AdapterProtocol::inject_frame(const CANMessage& frame) {
    bus_.set_bitrate(injector_port_, bus_.bitrate(adapter_port_));
    bus_.send(injector_port_, frame_from_record(frame));
}

void AdapterProtocol::set_foreign_traffic(const ForeignTraffic& traffic) {
    foreign_ = traffic;
    foreign_frame(++foreign_generation_);
}

// One frame of the other device, then the next one a period later, on absolute
// deadlines so that the rate holds over a long run.
void AdapterProtocol::foreign_frame(std::uint64_t generation) {
    if (generation != foreign_generation_ || foreign_.rate_hz == 0) return;
    CanFrame frame;
    frame.id = foreign_.id;
    frame.extended = foreign_.extended;
    frame.remote = foreign_.remote;
    frame.dlc = std::min<std::uint8_t>(foreign_.dlc, 8);
    if (!frame.remote) std::fill_n(frame.data.begin(), frame.dlc, foreign_count_++);
    bus_.set_bitrate(injector_port_, bus_.bitrate(adapter_port_));
    bus_.send(injector_port_, frame);
    ++counters_.foreign_frames;
    const Duration period = Duration(std::chrono::seconds(1)) / foreign_.rate_hz;
    scheduler_.after(period, [this, generation] { foreign_frame(generation); });
}

void AdapterProtocol::send_to_host(std::vector<std::uint8_t> bytes, Content content) {
    if (content == Content::kPacket) {
        ++counters_.packets_out;
        bytes = with_noise_and_faults(bytes);
    }
    const std::uint32_t baud = options_.physical_timing ? line_baud() : 0;
    if (baud == 0) {
        write_host(bytes);
        return;
    }
    const TimePoint end = to_host_.take(scheduler_.now(), bytes.size() * kBitsPerByte, baud).end;
    scheduler_.at(end, [this, bytes = std::move(bytes)] { write_host(bytes); });
}

std::vector<std::uint8_t> AdapterProtocol::with_noise_and_faults(
    std::span<const std::uint8_t> packet) {
    std::vector<std::uint8_t> line(faults_.noise_bytes.load());
    if (!line.empty()) ++counters_.faults_injected;
    for (std::uint8_t& b : line) {
        b = static_cast<std::uint8_t>(rng_() % 255);
        if (b >= kHead) ++b;  // never a head byte, so noise cannot start a packet
    }
    const std::vector<std::uint8_t> faulted = with_line_faults(packet);
    line.insert(line.end(), faulted.begin(), faulted.end());
    return line;
}

std::vector<std::uint8_t> AdapterProtocol::with_line_faults(std::span<const std::uint8_t> bytes) {
    const double drop = faults_.drop_probability;
    const double corrupt = faults_.corrupt_probability;
    std::vector<std::uint8_t> out;
    out.reserve(bytes.size());
    for (std::uint8_t b : bytes) {
        if (roll(drop)) {
            ++counters_.faults_injected;
            continue;
        }
        if (roll(corrupt)) {
            b ^= static_cast<std::uint8_t>(1u << (rng_() % 8));
            ++counters_.faults_injected;
        }
        out.push_back(b);
    }
    return out;
}

bool AdapterProtocol::roll(double probability) {
    return probability > 0 && std::uniform_real_distribution<double>(0, 1)(rng_) < probability;
}

// A line has no back-pressure: what the host does not take is lost.
void AdapterProtocol::write_host(std::span<const std::uint8_t> bytes) {
    counters_.bytes_unread += line_.write(bytes);
}

std::uint32_t AdapterProtocol::line_baud() const {
    return options_.line_baud != 0 ? options_.line_baud : line_.line_speed();
}

void AdapterProtocol::clear_logs() {
    host_frames_.clear();
    config_requests_.clear();
}

AdapterCounters AdapterProtocol::counters() const {
    AdapterCounters c = counters_;
    c.bad_packets += decoder_.bad_packets();
    return c;
}

}  // namespace kova::sim

#include "kova_sim/adapter.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include "kova_sim/config_store.h"
#include "kova_sim/pty.h"
#include "kova_sim/scheduler.h"
#include "kova_sim/wire.h"

namespace kova::sim {
namespace {

constexpr std::uint64_t kBitsPerByte = 10;  // start bit, 8 data bits, stop bit

std::array<std::uint8_t, 16> record_bytes(const CANMessage& record) {
    std::array<std::uint8_t, 16> bytes;
    std::memcpy(bytes.data(), &record, bytes.size());
    return bytes;
}

CANMessage record_of(std::span<const std::uint8_t> bytes) {
    CANMessage record;
    std::memcpy(&record, bytes.data(), sizeof record);
    return record;
}

void keep_latest(std::deque<CANMessage>& log, const CANMessage& record) {
    log.push_back(record);
    if (log.size() > VirtualAdapter::kLogLimit) log.pop_front();
}

// A thread woken by a timer runs 10 to 30 us late, often more on a loaded machine:
// the loop sleeps until this long before a deadline and polls from there on.
constexpr Duration kSpin = std::chrono::microseconds(50);
// How soon a thread that takes no bytes from the host sees that it should again.
constexpr Duration kStoppedReadsPoll = std::chrono::milliseconds(5);

// Until the deadline or an input; false at the deadline. The last stretch is polled
// without the lock, so callers of the API never wait for the spin.
bool wait_for_input(pollfd (&fds)[2], std::optional<TimePoint> deadline) {
    if (!deadline) return ::ppoll(fds, 2, nullptr, nullptr) > 0;
    const auto ns = std::max<std::int64_t>((*deadline - kSpin - Clock::now()).count(), 0);
    const timespec sleep{static_cast<time_t>(ns / 1'000'000'000),
                         static_cast<long>(ns % 1'000'000'000)};
    if (::ppoll(fds, 2, &sleep, nullptr) > 0) return true;
    const timespec none{};
    while (Clock::now() < *deadline) {
        if (::ppoll(fds, 2, &none, nullptr) > 0) return true;
    }
    return false;
}

}  // namespace

struct VirtualAdapter::Impl final : BusNode {
    enum class Content { kPacket, kRawBytes };

    explicit Impl(const AdapterOptions& options);
    ~Impl() override;

    void run();
    void wake() const;
    void post(Scheduler::Task task);
    void take_host_bytes(std::span<const std::uint8_t> bytes, TimePoint read_at);
    void on_record(const CANMessage& record);
    void on_config(const CANMessage& request);
    CANMessage apply_config(const CANMessage& request);
    void on_frame(const CanFrame& frame) override;
    Duration copy_delay(std::uint32_t copy);
    void foreign_frame(std::uint64_t generation);
    void send_to_host(std::vector<std::uint8_t> bytes, Content content);
    std::vector<std::uint8_t> with_noise_and_faults(std::span<const std::uint8_t> packet);
    std::vector<std::uint8_t> with_line_faults(std::span<const std::uint8_t> bytes);
    bool roll(double probability);
    void write_host(std::span<const std::uint8_t> bytes);
    std::uint32_t line_baud() const;

    const AdapterOptions options;
    Pty pty;
    int wake_fd = -1;
    Faults faults;
    Scheduler scheduler;
    Bus bus;  // its mutex guards everything below
    ParticipantId adapter_port;
    ParticipantId injector_port;
    std::vector<std::unique_ptr<VirtualNode>> nodes;
    ConfigStore config;
    PacketDecoder decoder;
    Pacer from_host;
    Pacer to_host;
    std::mt19937_64 rng;
    std::deque<CANMessage> host_frames;
    std::deque<CANMessage> config_requests;
    ForeignTraffic foreign;
    std::uint64_t foreign_generation = 0;  // a change ends the frames of the one before
    std::uint8_t foreign_count = 0;
    AdapterCounters counters;
    bool stop = false;
    std::thread thread;
};

VirtualAdapter::Impl::Impl(const AdapterOptions& opts)
    : options(opts),
      wake_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      bus(scheduler, opts.physical_timing),
      adapter_port(bus.attach(this, opts.bus_bitrate)),
      injector_port(bus.attach(nullptr, opts.bus_bitrate)),
      rng(opts.seed) {
    if (wake_fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    config.set_bitrate(opts.bus_bitrate);
    scheduler.advance_to(Clock::now());
    thread = std::thread([this] { run(); });
}

VirtualAdapter::Impl::~Impl() {
    {
        std::lock_guard lock(bus.mutex());
        stop = true;
    }
    wake();
    thread.join();
    ::close(wake_fd);
}

// The one thread that serves the line: it runs the due events, then sleeps in
// ppoll until just before the next deadline, a byte from the host or a wake-up.
void VirtualAdapter::Impl::run() {
    prctl(PR_SET_TIMERSLACK, 1UL);  // wake on the deadline, not up to 50 us later
    std::array<std::uint8_t, 4096> buffer;
    std::unique_lock lock(bus.mutex());
    while (!stop) {
        scheduler.run_until(Clock::now());
        std::optional<TimePoint> next = scheduler.next_deadline();
        const bool reading = !faults.host_reads_stopped;
        if (!reading)
            next = std::min(next.value_or(TimePoint::max()), Clock::now() + kStoppedReadsPoll);
        lock.unlock();
        pollfd fds[2] = {{pty.master(), static_cast<short>(reading ? POLLIN : 0), 0},
                         {wake_fd, POLLIN, 0}};
        const bool input = wait_for_input(fds, next);
        const TimePoint now = Clock::now();
        ssize_t n = 0;
        if (input && (fds[0].revents & POLLIN))
            n = ::read(pty.master(), buffer.data(), buffer.size());
        if (input && (fds[1].revents & POLLIN)) {
            std::uint64_t drained;
            [[maybe_unused]] ssize_t r = ::read(wake_fd, &drained, sizeof drained);
        }
        lock.lock();
        scheduler.run_until(now);
        if (n > 0) take_host_bytes(std::span(buffer).first(static_cast<std::size_t>(n)), now);
    }
}

void VirtualAdapter::Impl::wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd, &one, sizeof one);
}

void VirtualAdapter::Impl::post(Scheduler::Task task) {
    {
        std::lock_guard lock(bus.mutex());
        scheduler.at(std::max(scheduler.now(), Clock::now()), std::move(task));
    }
    wake();
}

// Each byte ends its crossing of the line 10 bit times after the previous one (or
// after it was written, if the line was idle); a packet counts from its last byte.
void VirtualAdapter::Impl::take_host_bytes(std::span<const std::uint8_t> bytes, TimePoint read_at) {
    std::vector<std::uint8_t> faulted;
    if (faults.line_faults_from_host) {
        faulted = with_line_faults(bytes);
        bytes = faulted;
    }
    const std::uint32_t baud = options.physical_timing ? line_baud() : 0;
    for (std::uint8_t b : bytes) {
        const TimePoint arrival = from_host.take(read_at, kBitsPerByte, baud).end;
        if (!decoder.feed(b)) continue;
        if (decoder.payload().size() != sizeof(CANMessage)) {
            ++counters.bad_packets;
            continue;
        }
        ++counters.packets_in;
        const CANMessage record = record_of(decoder.payload());
        scheduler.at(arrival, [this, record] { on_record(record); });
    }
}

void VirtualAdapter::Impl::on_record(const CANMessage& record) {
    if (record.Kind == KOVA_KIND_CONFIG) {
        on_config(record);
        return;
    }
    keep_latest(host_frames, record);
    ++counters.frames_to_bus;
    bus.send(adapter_port, frame_from_record(record));
}

void VirtualAdapter::Impl::on_config(const CANMessage& request) {
    keep_latest(config_requests, request);
    if (faults.config_silent) {
        ++counters.faults_injected;
        return;
    }
    CANMessage answer = apply_config(request);
    if (faults.config_wrong_id) {
        answer.ID ^= 1;
        ++counters.faults_injected;
    }
    const std::uint32_t delay_ms = faults.config_delay_ms;
    if (delay_ms > 0) ++counters.faults_injected;
    scheduler.after(std::chrono::milliseconds(delay_ms), [this, answer] {
        send_to_host(encode_packet(record_bytes(answer)), Content::kPacket);
    });
}

// Request 1 reads; anything else writes. Either way the answer carries the value.
CANMessage VirtualAdapter::Impl::apply_config(const CANMessage& request) {
    if (request.Request != 1) {
        config.write(request.ID, std::span<const std::uint8_t, 8>(request.Data));
        if (request.ID == KOVA_CFG_BITRATE) bus.set_bitrate(adapter_port, config.bitrate());
    }
    CANMessage answer{};
    answer.ID = request.ID;
    const std::vector<std::uint8_t> value = config.read(request.ID);
    std::copy(value.begin(), value.end(), answer.Data);
    answer.DataLen = static_cast<std::uint8_t>(value.size());
    answer.Kind = KOVA_KIND_CONFIG;
    answer.Format = 1;
    return answer;
}

void VirtualAdapter::Impl::on_frame(const CanFrame& frame) {
    ++counters.frames_to_host;
    const auto packet = encode_packet(record_bytes(record_from_frame(frame)));
    send_to_host(packet, Content::kPacket);
    for (std::uint32_t i = 1; i <= faults.copies; ++i) {
        ++counters.faults_injected;
        scheduler.after(copy_delay(i), [this, packet] { send_to_host(packet, Content::kPacket); });
    }
}

// Random delays are drawn in microseconds, so that copies of one frame seldom tie.
Duration VirtualAdapter::Impl::copy_delay(std::uint32_t copy) {
    const std::uint32_t delay_ms = faults.copy_delay_ms;
    if (!faults.copy_delay_random) return std::chrono::milliseconds(std::uint64_t{delay_ms} * copy);
    const std::uint64_t most_us = std::uint64_t{delay_ms} * 1000;
    return std::chrono::microseconds(std::uniform_int_distribution<std::uint64_t>(0, most_us)(rng));
}

// One frame of the other device, then the next one a period later, on absolute
// deadlines so that the rate holds over a long run.
void VirtualAdapter::Impl::foreign_frame(std::uint64_t generation) {
    if (generation != foreign_generation || foreign.rate_hz == 0) return;
    CanFrame frame;
    frame.id = foreign.id;
    frame.extended = foreign.extended;
    frame.remote = foreign.remote;
    frame.dlc = std::min<std::uint8_t>(foreign.dlc, 8);
    if (!frame.remote) std::fill_n(frame.data.begin(), frame.dlc, foreign_count++);
    bus.set_bitrate(injector_port, bus.bitrate(adapter_port));
    bus.send(injector_port, frame);
    ++counters.foreign_frames;
    const Duration period = Duration(std::chrono::seconds(1)) / foreign.rate_hz;
    scheduler.after(period, [this, generation] { foreign_frame(generation); });
}

void VirtualAdapter::Impl::send_to_host(std::vector<std::uint8_t> bytes, Content content) {
    if (content == Content::kPacket) {
        ++counters.packets_out;
        bytes = with_noise_and_faults(bytes);
    }
    const std::uint32_t baud = options.physical_timing ? line_baud() : 0;
    if (baud == 0) {
        write_host(bytes);
        return;
    }
    const TimePoint end = to_host.take(scheduler.now(), bytes.size() * kBitsPerByte, baud).end;
    scheduler.at(end, [this, bytes = std::move(bytes)] { write_host(bytes); });
}

std::vector<std::uint8_t> VirtualAdapter::Impl::with_noise_and_faults(
    std::span<const std::uint8_t> packet) {
    std::vector<std::uint8_t> line(faults.noise_bytes.load());
    if (!line.empty()) ++counters.faults_injected;
    for (std::uint8_t& b : line) {
        b = static_cast<std::uint8_t>(rng() % 255);
        if (b >= kHead) ++b;  // never a head byte, so noise cannot start a packet
    }
    const std::vector<std::uint8_t> faulted = with_line_faults(packet);
    line.insert(line.end(), faulted.begin(), faulted.end());
    return line;
}

std::vector<std::uint8_t> VirtualAdapter::Impl::with_line_faults(
    std::span<const std::uint8_t> bytes) {
    const double drop = faults.drop_probability;
    const double corrupt = faults.corrupt_probability;
    std::vector<std::uint8_t> out;
    out.reserve(bytes.size());
    for (std::uint8_t b : bytes) {
        if (roll(drop)) {
            ++counters.faults_injected;
            continue;
        }
        if (roll(corrupt)) {
            b ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            ++counters.faults_injected;
        }
        out.push_back(b);
    }
    return out;
}

bool VirtualAdapter::Impl::roll(double probability) {
    return probability > 0 && std::uniform_real_distribution<double>(0, 1)(rng) < probability;
}

// A line has no back-pressure: what the pty does not take (no host reading) is lost.
void VirtualAdapter::Impl::write_host(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(pty.master(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            counters.bytes_unread += bytes.size();
            return;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

std::uint32_t VirtualAdapter::Impl::line_baud() const {
    return options.line_baud != 0 ? options.line_baud : pty.line_speed();
}

VirtualAdapter::VirtualAdapter(const AdapterOptions& options)
    : impl_(std::make_unique<Impl>(options)) {}

VirtualAdapter::~VirtualAdapter() = default;

std::int32_t VirtualAdapter::port_number() const {
    return impl_->pty.port_number();
}

const std::string& VirtualAdapter::device_path() const {
    return impl_->pty.device_path();
}

VirtualNode& VirtualAdapter::add_node(const NodeConfig& config) {
    std::lock_guard lock(impl_->bus.mutex());
    impl_->nodes.push_back(std::make_unique<VirtualNode>(impl_->bus, config));
    return *impl_->nodes.back();
}

VirtualNode* VirtualAdapter::node(std::uint16_t address) {
    std::lock_guard lock(impl_->bus.mutex());
    for (const auto& n : impl_->nodes) {
        if (n->address() == address) return n.get();
    }
    return nullptr;
}

Faults& VirtualAdapter::faults() {
    return impl_->faults;
}

void VirtualAdapter::inject_frame(const CANMessage& frame) {
    Impl* impl = impl_.get();
    impl->post([impl, frame] {
        impl->bus.set_bitrate(impl->injector_port, impl->bus.bitrate(impl->adapter_port));
        impl->bus.send(impl->injector_port, frame_from_record(frame));
    });
}

void VirtualAdapter::send_raw_packet(std::vector<std::uint8_t> payload) {
    Impl* impl = impl_.get();
    impl->post([impl, payload = std::move(payload)] {
        impl->send_to_host(encode_packet(payload), Impl::Content::kPacket);
    });
}

void VirtualAdapter::send_record(const CANMessage& record) {
    const auto bytes = record_bytes(record);
    send_raw_packet({bytes.begin(), bytes.end()});
}

void VirtualAdapter::send_raw_bytes(std::vector<std::uint8_t> bytes) {
    Impl* impl = impl_.get();
    impl->post(
        [impl, bytes = std::move(bytes)] { impl->send_to_host(bytes, Impl::Content::kRawBytes); });
}

void VirtualAdapter::set_foreign_traffic(const ForeignTraffic& traffic) {
    Impl* impl = impl_.get();
    impl->post([impl, traffic] {
        impl->foreign = traffic;
        const std::uint64_t generation = ++impl->foreign_generation;
        impl->foreign_frame(generation);
    });
}

void VirtualAdapter::vanish() {
    Impl* impl = impl_.get();
    impl->post([impl] { impl->pty.hang_up(); });
}

void VirtualAdapter::tap_bus(std::function<void(const CANMessage&)> tap) {
    std::lock_guard lock(impl_->bus.mutex());
    if (!tap) {
        impl_->bus.set_tap({});
        return;
    }
    impl_->bus.set_tap(
        [tap = std::move(tap)](const CanFrame& frame) { tap(record_from_frame(frame)); });
}

std::vector<CANMessage> VirtualAdapter::host_frames() const {
    std::lock_guard lock(impl_->bus.mutex());
    return {impl_->host_frames.begin(), impl_->host_frames.end()};
}

std::vector<CANMessage> VirtualAdapter::config_requests() const {
    std::lock_guard lock(impl_->bus.mutex());
    return {impl_->config_requests.begin(), impl_->config_requests.end()};
}

void VirtualAdapter::clear_logs() {
    std::lock_guard lock(impl_->bus.mutex());
    impl_->host_frames.clear();
    impl_->config_requests.clear();
}

// The nodes' faults count with the adapter's; each node takes the lock for its own.
AdapterCounters VirtualAdapter::counters() const {
    AdapterCounters c;
    std::vector<const VirtualNode*> nodes;
    {
        std::lock_guard lock(impl_->bus.mutex());
        c = impl_->counters;
        c.bad_packets += impl_->decoder.bad_packets();
        for (const auto& n : impl_->nodes) nodes.push_back(n.get());
    }
    for (const VirtualNode* n : nodes) {
        const NodeStats s = n->stats();
        c.faults_injected += s.replies_delayed + s.flood_frames;
    }
    return c;
}

BusStats VirtualAdapter::bus_stats() const {
    std::lock_guard lock(impl_->bus.mutex());
    return impl_->bus.stats();
}

std::vector<std::uint8_t> VirtualAdapter::config_value(std::uint32_t id) const {
    std::lock_guard lock(impl_->bus.mutex());
    return impl_->config.read(id);
}

std::uint32_t VirtualAdapter::bitrate() const {
    std::lock_guard lock(impl_->bus.mutex());
    return impl_->bus.bitrate(impl_->adapter_port);
}

}  // namespace kova::sim

#include "kova_sim/adapter.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "kova_sim/adapter_protocol.h"
#include "kova_sim/pty.h"
#include "kova_sim/scheduler.h"
#include "kova_sim/wire.h"

namespace kova::sim {
namespace {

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

// The serving loop and the pty; the protocol does the rest, under the bus lock.
struct VirtualAdapter::Impl final : HostLine {
    explicit Impl(const AdapterOptions& options);
    ~Impl() override;

    void run();
    void wake() const;
    void post(Scheduler::Task task);
    std::size_t write(std::span<const std::uint8_t> bytes) override;
    std::uint32_t line_speed() const override { return pty.line_speed(); }

    Pty pty;
    int wake_fd = -1;
    Scheduler scheduler;
    Bus bus;  // its mutex guards everything below
    AdapterProtocol protocol;
    std::vector<std::unique_ptr<VirtualNode>> nodes;
    bool stop = false;
    std::thread thread;
};

VirtualAdapter::Impl::Impl(const AdapterOptions& options)
    : wake_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      bus(scheduler, options.physical_timing),
      protocol(options, bus, *this) {
    if (wake_fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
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
        const bool reading = !protocol.faults().host_reads_stopped;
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
        if (n > 0)
            protocol.take_host_bytes(std::span(buffer).first(static_cast<std::size_t>(n)), now);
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

// What the pty does not take (no host reading, or the line hung up) is not taken at all.
std::size_t VirtualAdapter::Impl::write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(pty.master(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return bytes.size();
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return 0;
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
    return impl_->protocol.faults();
}

void VirtualAdapter::inject_frame(const CANMessage& frame) {
    Impl* impl = impl_.get();
    impl->post([impl, frame] { impl->protocol.inject_frame(frame); });
}

void VirtualAdapter::send_raw_packet(std::vector<std::uint8_t> payload) {
    Impl* impl = impl_.get();
    impl->post([impl, payload = std::move(payload)] {
        impl->protocol.send_to_host(encode_packet(payload), AdapterProtocol::Content::kPacket);
    });
}

void VirtualAdapter::send_record(const CANMessage& record) {
    const auto bytes = record_bytes(record);
    send_raw_packet({bytes.begin(), bytes.end()});
}

void VirtualAdapter::send_raw_bytes(std::vector<std::uint8_t> bytes) {
    Impl* impl = impl_.get();
    impl->post([impl, bytes = std::move(bytes)] {
        impl->protocol.send_to_host(bytes, AdapterProtocol::Content::kRawBytes);
    });
}

void VirtualAdapter::set_foreign_traffic(const ForeignTraffic& traffic) {
    Impl* impl = impl_.get();
    impl->post([impl, traffic] { impl->protocol.set_foreign_traffic(traffic); });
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
    const auto& frames = impl_->protocol.host_frames();
    return {frames.begin(), frames.end()};
}

std::vector<CANMessage> VirtualAdapter::config_requests() const {
    std::lock_guard lock(impl_->bus.mutex());
    const auto& requests = impl_->protocol.config_requests();
    return {requests.begin(), requests.end()};
}

void VirtualAdapter::clear_logs() {
    std::lock_guard lock(impl_->bus.mutex());
    impl_->protocol.clear_logs();
}

// The nodes' faults count with the adapter's; each node takes the lock for its own.
AdapterCounters VirtualAdapter::counters() const {
    AdapterCounters c;
    std::vector<const VirtualNode*> nodes;
    {
        std::lock_guard lock(impl_->bus.mutex());
        c = impl_->protocol.counters();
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
    return impl_->protocol.config_value(id);
}

std::uint32_t VirtualAdapter::bitrate() const {
    std::lock_guard lock(impl_->bus.mutex());
    return impl_->protocol.bitrate();
}

}  // namespace kova::sim

#include "api/link.h"

#include <thread>

#include "platform/platform.h"

namespace kova::api {
namespace {

// Where the line is fast (a pseudo-terminal, a virtual adapter) a reply comes this soon
// after its command's write: so long, a wait looks at the queue itself rather than sleep,
// and the reader's packet needs no second thread woken to be taken.
constexpr std::uint64_t kReplySpinNs = 200000;

// The bootloader's seam onto the link instance and the platform clock.
class LinkBootPort final : public bootloader::BootLink {
  public:
    explicit LinkBootPort(RT_CAN& link) : link_(link) {}
    std::uint32_t SendPackage(const CANMessage& frame, std::uint32_t write_timeout) override {
        return link_.SendPackage(&frame, write_timeout);
    }
    void AwaitFrames(const adapter::FrameFilter& filter) override { link_.AwaitFrames(filter); }
    adapter::Wait WaitFrame(std::uint32_t timeout_ms, adapter::QueuedFrame& entry) override {
        const adapter::Wait early =
            timeout_ms > 0 ? LookSoonAfterWrite(entry) : adapter::Wait::kTimedOut;
        return early != adapter::Wait::kTimedOut ? early : link_.WaitFrame(timeout_ms, entry);
    }
    std::uint32_t TakeLostFrames() override { return link_.TakeLostFrames(); }
    platform::Drained Drain() override { return link_.Drain(); }
    std::uint64_t InputMark() override { return link_.InputMark(); }
    std::uint64_t DecodedMark() override { return link_.DecodedMark(); }
    std::uint64_t LineFreeNs() override { return link_.LineFreeNs(); }
    std::uint32_t GetConfigLength(std::uint32_t id) override { return link_.GetConfigLength(id); }
    adapter::ConfigResult WriteConfig(std::uint32_t id, const void* value, std::uint32_t length,
                                      std::uint32_t timeout) override {
        return link_.WriteConfig(id, value, length, timeout);
    }
    std::uint64_t NowNs() override { return platform::monotonic_ns(); }
    void SleepMs(std::uint32_t ms) override { platform::sleep_ms(ms); }

  private:
    // Takes what is queued without sleeping until kReplySpinNs past the last write, so the
    // wait it comes before may end up to that much past its time-out.
    adapter::Wait LookSoonAfterWrite(adapter::QueuedFrame& entry) {
        const std::uint64_t until = link_.LastWriteNs() + kReplySpinNs;
        while (platform::monotonic_ns() < until) {
            if (const adapter::Wait now = link_.WaitFrame(0, entry);
                now != adapter::Wait::kTimedOut)
                return now;
            std::this_thread::yield();
        }
        return adapter::Wait::kTimedOut;
    }

    RT_CAN& link_;
};

// Built at load in this order and torn down at unload in the reverse one: the link
// instance goes after the bootloader, so its reader thread has ended before its events
// are closed; the gate, which no teardown uses, last.
CallGate g_gate;
RT_CAN g_link;
LinkBootPort g_boot_port(g_link);
bootloader::Bootloader g_bootloader(g_boot_port);

}  // namespace

RT_CAN& link() {
    return g_link;
}
bootloader::Bootloader& bootloader() {
    return g_bootloader;
}
CallGate& gate() {
    return g_gate;
}

}  // namespace kova::api

#include "adapter/rt_can.h"

#include <algorithm>
#include <cstring>

#include "tables/config_table.h"

namespace pf = kova::platform;
using kova::adapter::ConfigResult;
using kova::adapter::Wait;

namespace {

// An adapter that takes no more bytes must not hold a request past the call's time-out;
// a short time-out still gets as long as a bootloader frame, so a busy line does not
// fail a request that would have gone out.
constexpr std::uint32_t kMinConfigWriteMs = 200;
constexpr std::uint64_t kNsPerMs = 1000000;
// A caller that reads the port gives it back after this long without a byte, so that a
// close or a failure, which set the events, end its wait within it.
constexpr std::uint32_t kCallerReadMs = 10;

// What is left of a time-out that started at start_ns; kInfinite stays.
std::uint32_t ms_left(std::uint64_t start_ns, std::uint32_t timeout) {
    if (timeout == pf::kInfinite) return timeout;
    const std::uint64_t end = start_ns + std::uint64_t{timeout} * kNsPerMs;
    const std::uint64_t now = pf::monotonic_ns();
    return now >= end ? 0 : static_cast<std::uint32_t>((end - now + kNsPerMs - 1) / kNsPerMs);
}

// 0 bit/s takes the adapter off the bus, and every node it serves with it: whichever
// call asks for it, the adapter never gets it.
bool stops_the_bus(std::uint32_t id, const void* value, std::uint32_t length) {
    if (id != KOVA_CFG_BITRATE) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(value);
    return std::all_of(bytes, bytes + length, [](std::uint8_t b) { return b == 0; });
}

CANMessage config_request(std::uint32_t id) {
    CANMessage m{};
    m.ID = id;
    m.Kind = KOVA_KIND_CONFIG;
    m.Format = 1;
    return m;
}

}  // namespace

RT_CAN::RT_CAN(pf::SerialOpener& opener) : RT_COM(opener) {
    m_hConfigEvent = pf::event_create();
    m_hFrameEvent = pf::event_create();
    m_hQueueEvent = pf::event_create();
}

RT_CAN::~RT_CAN() {
    // The reader thread uses both events: it must have ended before they go.
    Close();
    for (pf::Handle* h : {&m_hConfigEvent, &m_hFrameEvent, &m_hQueueEvent}) {
        if (*h != pf::kInvalidHandle) pf::event_close(*h);
        *h = pf::kInvalidHandle;
    }
}

void RT_CAN::OnPackage(const std::uint8_t* data, std::uint32_t length) {
    const kova::adapter::Routed routed =
        m_Router.Route(data, length, PacketStart(), pf::monotonic_ns(), DamagedTo());
    if (routed.config_reply) pf::event_set(m_hConfigEvent);
    if (routed.queued) pf::event_set(m_hQueueEvent);
    if (!routed.frame) return;
    m_bFramePending = true;
    pf::event_set(m_hFrameEvent);
    CallPackageCallback(data, length);
}

std::int32_t RT_CAN::SendCANMessage(const CANMessage* message, std::uint32_t timeout) {
    if (!message || message->Kind == KOVA_KIND_CONFIG) return KOVA_ERR_FAILED;
    return SendPackage(message, timeout) != 0 ? KOVA_OK : KOVA_ERR_FAILED;
}

// Wakes whichever call waits: calls do not overlap, so there is at most one, and
// each wait looks at the failure again once it wakes.
void RT_CAN::OnPortFailed() {
    for (pf::Handle h : {m_hConfigEvent, m_hFrameEvent, m_hQueueEvent}) pf::event_set(h);
}

// A signal the earlier port left, for a frame nobody took or for its failure, would
// hand the next wait an old frame at once.
void RT_CAN::OnPortOpening() {
    m_bFramePending = false;
    for (pf::Handle h : {m_hConfigEvent, m_hFrameEvent, m_hQueueEvent}) pf::event_reset(h);
}

void RT_CAN::OnReadRoleGiven() {
    pf::event_set(m_hFrameEvent);
}

void RT_CAN::EndWaits() {
    ++m_dwClosing;
    for (pf::Handle h : {m_hConfigEvent, m_hFrameEvent, m_hQueueEvent}) pf::event_set(h);
}

void RT_CAN::AllowWaits() {
    --m_dwClosing;
}

bool RT_CAN::NothingToWaitFor() const {
    return PortFailed() || m_dwClosing > 0 || !IsOpened();
}

Wait RT_CAN::WaitEvent(pf::Handle event, std::uint32_t timeout) {
    if (NothingToWaitFor()) return Wait::kPortFailed;
    const bool signalled = pf::event_wait(event, timeout);
    if (NothingToWaitFor()) return Wait::kPortFailed;
    return signalled ? Wait::kSignalled : Wait::kTimedOut;
}

std::int32_t RT_CAN::RecvCANMessage(CANMessage* message, std::uint32_t timeout) {
    if (!message) return KOVA_ERR_FAILED;
    BeginCallerWait();
    const Wait waited = WaitForFrame(timeout);
    EndCallerWait();
    if (waited != Wait::kSignalled) return KOVA_ERR_FAILED;
    *message = m_Router.LastFrame();
    return KOVA_OK;
}

// The event may be left set by a frame this wait decoded itself, or by the reader handing
// the port over: only the pending flag says that a frame came.
Wait RT_CAN::WaitForFrame(std::uint32_t timeout) {
    const std::uint64_t start = pf::monotonic_ns();
    for (bool last = false;;) {
        if (NothingToWaitFor()) return Wait::kPortFailed;
        if (m_bFramePending.exchange(false)) return Wait::kSignalled;
        if (last) return Wait::kTimedOut;
        const std::uint32_t left = ms_left(start, timeout);
        last = left == 0;
        if (!ReadForCaller(std::min(left, kCallerReadMs))) pf::event_wait(m_hFrameEvent, left);
    }
}

std::int32_t RT_CAN::SetRxPackageCallBack(kova::serial::PackageCallback callback, void* user) {
    SetPackageCallback(callback, user);
    return KOVA_OK;
}

void RT_CAN::AwaitFrames(const kova::adapter::FrameFilter& filter) {
    ReaderReads();
    m_Router.AwaitFrames(filter);
    pf::event_reset(m_hQueueEvent);
}

// The event may still be signalled for a frame already taken: a wake-up that finds
// the queue empty waits again for what is left of the time-out.
Wait RT_CAN::WaitFrame(std::uint32_t timeout, kova::adapter::QueuedFrame& entry) {
    ReaderReads();
    const std::uint64_t end = pf::monotonic_ns() + std::uint64_t{timeout} * kNsPerMs;
    for (;;) {
        if (const std::optional<kova::adapter::QueuedFrame> next = m_Router.NextFrame()) {
            entry = *next;
            return Wait::kSignalled;
        }
        const std::uint64_t now = pf::monotonic_ns();
        if (now >= end) return PortFailed() ? Wait::kPortFailed : Wait::kTimedOut;
        const auto left = static_cast<std::uint32_t>((end - now + kNsPerMs - 1) / kNsPerMs);
        if (WaitEvent(m_hQueueEvent, left) == Wait::kPortFailed) return Wait::kPortFailed;
    }
}

std::uint32_t RT_CAN::GetConfigLength(std::uint32_t id) {
    return kova::tables::config_length(id);
}

ConfigResult RT_CAN::Exchange(const CANMessage& request, std::uint32_t timeout) {
    // Reset before sending: a reply cannot slip in unseen, and an old one is dropped,
    // also one still on its way through the reader.
    ReaderReads();
    pf::event_reset(m_hConfigEvent);
    m_Router.AwaitConfigReply(InputMark());
    if (SendPackage(&request, std::max(timeout, kMinConfigWriteMs)) == 0) {
        return ConfigResult::kNotSent;
    }
    switch (WaitEvent(m_hConfigEvent, timeout)) {
        case Wait::kSignalled:
            return ConfigResult::kAnswered;
        case Wait::kTimedOut:
            return ConfigResult::kNoAnswer;
        case Wait::kPortFailed:
            break;
    }
    return ConfigResult::kNotSent;
}

ConfigResult RT_CAN::WriteConfig(std::uint32_t id, const void* value, std::uint32_t length,
                                 std::uint32_t timeout) {
    if (!value || length > kova::tables::kMaxConfigLength) return ConfigResult::kRefused;
    if (stops_the_bus(id, value, length)) return ConfigResult::kRefused;
    CANMessage request = config_request(id);
    std::memcpy(request.Data, value, length);
    request.DataLen = static_cast<std::uint8_t>(length);
    return Exchange(request, timeout);
}

ConfigResult RT_CAN::ReadConfig(std::uint32_t id, std::uint32_t timeout) {
    CANMessage request = config_request(id);
    request.DataLen = kova::tables::kMaxConfigLength;
    request.Request = 1;
    return Exchange(request, timeout);
}

std::int32_t RT_CAN::SetConfigValue(std::uint32_t id, const void* value,
                                    const std::uint32_t* length, std::uint32_t timeout) {
    if (!length) return KOVA_ERR_FAILED;
    const std::uint32_t available = *length;
    const std::uint32_t n = GetConfigLength(id);
    if (!value || available < n || n == 0) return KOVA_ERR_FAILED;
    return WriteConfig(id, value, n, timeout) == ConfigResult::kAnswered ? KOVA_OK
                                                                         : KOVA_ERR_FAILED;
}

std::int32_t RT_CAN::GetConfigValue(std::uint32_t id, void* buffer, std::uint32_t* length,
                                    std::uint32_t timeout) {
    if (!length) return KOVA_ERR_FAILED;
    const std::uint32_t capacity = *length;
    const std::uint32_t n = GetConfigLength(id);
    if (!buffer || capacity < n || n == 0) return KOVA_ERR_FAILED;
    if (ReadConfig(id, timeout) != ConfigResult::kAnswered) return KOVA_ERR_FAILED;
    const CANMessage reply = m_Router.ConfigReply();
    if (reply.ID != id) return KOVA_ERR_FAILED;
    std::memcpy(buffer, reply.Data, n);
    *length = n;
    return KOVA_OK;
}

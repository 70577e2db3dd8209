#include "adapter/rt_can.h"

#include <algorithm>
#include <cstring>

namespace pf = kova::platform;

namespace {

constexpr std::uint8_t kKindConfig = 0xFF;
constexpr std::uint32_t kRecordSize = sizeof(CANMessage);
constexpr std::uint32_t kMaxConfigBytes = 8;
// An adapter that takes no more bytes must not hold a request past the call's time-out;
// a short time-out still gets as long as a bootloader frame, so a busy line does not
// fail a request that would have gone out.
constexpr std::uint32_t kMinConfigWriteMs = 200;
constexpr std::uint32_t kConfigReplyPauseMs = 1;

CANMessage config_request(std::uint32_t id) {
    CANMessage m{};
    m.ID = id;
    m.Kind = kKindConfig;
    m.Format = 1;
    return m;
}

}  // namespace

RT_CAN::RT_CAN(pf::SerialOpener& opener) : RT_COM(opener) {
    m_hConfigEvent = pf::event_create();
    m_hFrameEvent = pf::event_create();
}

RT_CAN::~RT_CAN() {
    // The reader thread uses both events: it must have ended before they go.
    Close();
    for (pf::Handle* h : {&m_hConfigEvent, &m_hFrameEvent}) {
        if (*h != pf::kInvalidHandle) pf::event_close(*h);
        *h = pf::kInvalidHandle;
    }
}

void RT_CAN::OnPackage(const std::uint8_t* data, std::uint32_t length) {
    if (length != kRecordSize) return;
    if (data[offsetof(CANMessage, Kind)] == kKindConfig) {
        m_ConfigReply.store(data);
        pf::event_set(m_hConfigEvent);
        pf::sleep_ms(kConfigReplyPauseMs);
        return;
    }
    m_LastFrame.store(data);
    pf::event_set(m_hFrameEvent);
    m_Package.dispatch(data, kRecordSize);
}

std::int32_t RT_CAN::SendCANMessage(const CANMessage* message, std::uint32_t timeout) {
    if (!message || message->Kind == kKindConfig) return KOVA_ERR_FAILED;
    return SendPackage(message, timeout) != 0 ? KOVA_OK : KOVA_ERR_FAILED;
}

std::int32_t RT_CAN::RecvCANMessage(CANMessage* message, std::uint32_t timeout) {
    if (!message) return KOVA_ERR_FAILED;
    if (!pf::event_wait(m_hFrameEvent, timeout)) return KOVA_ERR_FAILED;
    *message = m_LastFrame.load();
    return KOVA_OK;
}

std::int32_t RT_CAN::SetRxPackageCallBack(kova::serial::PackageCallback callback, void* user) {
    SetPackageCallback(callback, user);
    return KOVA_OK;
}

bool RT_CAN::WaitFrame(std::uint32_t timeout, CANMessage& frame) {
    if (!pf::event_wait(m_hFrameEvent, timeout)) return false;
    frame = m_LastFrame.load();
    return true;
}

void RT_CAN::ResetFrameEvent() {
    pf::event_reset(m_hFrameEvent);
}

std::uint32_t RT_CAN::GetConfigLength(std::uint32_t id) {
    switch (id) {
        case 0x1FFFEA0:
        case 0x1FFFEB0:
            return 1;
        case CFG_BITRATE:
        case 0x1FFFEFF:
            return 4;
        default:
            return (id >= 0x1FFFEE0 && id <= 0x1FFFEED) ? 8 : 0;
    }
}

std::uint32_t RT_CAN::Exchange(const CANMessage& request, std::uint32_t timeout) {
    // Reset before sending: a reply cannot slip in unseen, and an old one is dropped.
    pf::event_reset(m_hConfigEvent);
    if (SendPackage(&request, std::max(timeout, kMinConfigWriteMs)) == 0) return kConfigNotSent;
    return pf::event_wait(m_hConfigEvent, timeout) ? kConfigAnswered : kConfigNoAnswer;
}

std::uint32_t RT_CAN::WriteConfig(std::uint32_t id, const void* value, std::uint32_t length,
                                  std::uint32_t timeout) {
    if (!value || length > kMaxConfigBytes) return kConfigRefused;
    CANMessage request = config_request(id);
    std::memcpy(request.Data, value, length);
    request.DataLen = static_cast<std::uint8_t>(length);
    return Exchange(request, timeout);
}

std::uint32_t RT_CAN::ReadConfig(std::uint32_t id, std::uint32_t timeout) {
    CANMessage request = config_request(id);
    request.DataLen = kMaxConfigBytes;
    request.Request = 1;
    return Exchange(request, timeout);
}

std::int32_t RT_CAN::SetConfigValue(std::uint32_t id, const void* value,
                                    const std::uint32_t* length, std::uint32_t timeout) {
    if (!length) return KOVA_ERR_FAILED;
    const std::uint32_t available = *length;
    const std::uint32_t n = GetConfigLength(id);
    if (!value || available < n || n == 0) return KOVA_ERR_FAILED;
    return WriteConfig(id, value, n, timeout) == kConfigAnswered ? KOVA_OK : KOVA_ERR_FAILED;
}

std::int32_t RT_CAN::GetConfigValue(std::uint32_t id, void* buffer, std::uint32_t* length,
                                    std::uint32_t timeout) {
    if (!length) return KOVA_ERR_FAILED;
    const std::uint32_t capacity = *length;
    const std::uint32_t n = GetConfigLength(id);
    if (!buffer || capacity < n || n == 0) return KOVA_ERR_FAILED;
    if (ReadConfig(id, timeout) != kConfigAnswered) return KOVA_ERR_FAILED;
    const CANMessage reply = m_ConfigReply.load();
    if (reply.ID != id) return KOVA_ERR_FAILED;
    std::memcpy(buffer, reply.Data, n);
    *length = n;
    return KOVA_OK;
}

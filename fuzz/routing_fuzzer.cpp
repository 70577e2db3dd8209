// Any byte stream through the link's decoder and record routing, as the reader thread
// feeds it: only 16-byte records reach a mailbox, a Kind 0xFF record reaches only the
// configuration mailbox, and the host's callback sees every bus frame and nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "adapter/rt_can.h"

namespace {

namespace pf = kova::platform;

// More configuration records per input only slow the search.
constexpr int kMaxConfigRecords = 16;

void require(bool ok) {
    if (!ok) std::abort();
}

bool same(const CANMessage& a, const void* b) {
    return std::memcmp(&a, b, sizeof a) == 0;
}
bool same(const CANMessage& a, const CANMessage& b) {
    return same(a, &b);
}

struct CallbackLog {
    int calls = 0;
    const void* data = nullptr;
    std::uint32_t length = 0;
    CANMessage record{};
};

CallbackLog g_log;

void on_frame(void* user, const void* data, std::uint32_t length) {
    require(user == &g_log);
    require(length == sizeof(CANMessage));
    require(static_cast<const std::uint8_t*>(data)[offsetof(CANMessage, Kind)] != KOVA_KIND_CONFIG);
    ++g_log.calls;
    g_log.data = data;
    g_log.length = length;
    std::memcpy(&g_log.record, data, sizeof g_log.record);
}

// The link without a port: bytes go in where the reader thread would put them.
class RoutingProbe final : public RT_CAN {
  public:
    RoutingProbe() { SetRxPackageCallBack(&on_frame, &g_log); }

    // The probe lives across inputs: these bytes bring its decoder to one state whatever
    // came before (a third head byte always starts a packet, the tails end it).
    void Restart() {
        for (std::uint8_t b : {0xAA, 0xAA, 0xAA, 0x55, 0x55}) require(!UnpackByte(b));
        event_wait_now(m_hConfigEvent);
        event_wait_now(m_hFrameEvent);
    }

    // Routes and checks the packet that the byte completed, if any; true when that
    // packet was a configuration record.
    bool Feed(std::uint8_t b) {
        if (!UnpackByte(b)) return false;
        const std::uint8_t* data = RecvBuffer();
        const std::uint32_t length = RecvLength();
        const CANMessage config_before = m_ConfigReply.load();
        const CANMessage frame_before = m_LastFrame.load();
        // Every other configuration record comes while a request waits for one.
        m_bConfigWanted.store(wanted_ = !wanted_);
        g_log = CallbackLog{};
        OnPackage(data, length);
        CheckRouting(data, length, config_before, frame_before);
        return length == sizeof(CANMessage) && data[offsetof(CANMessage, Kind)] == KOVA_KIND_CONFIG;
    }

  private:
    static bool event_wait_now(pf::Handle event) { return pf::event_wait(event, 0); }

    bool wanted_ = false;

    void CheckRouting(const std::uint8_t* data, std::uint32_t length,
                      const CANMessage& config_before, const CANMessage& frame_before) {
        const bool config_signal = event_wait_now(m_hConfigEvent);
        const bool frame_signal = event_wait_now(m_hFrameEvent);
        const CANMessage config = m_ConfigReply.load();
        const CANMessage frame = m_LastFrame.load();
        if (length != sizeof(CANMessage)) {
            require(!config_signal && !frame_signal && g_log.calls == 0);
            require(same(config, config_before) && same(frame, frame_before));
        } else if (data[offsetof(CANMessage, Kind)] == KOVA_KIND_CONFIG) {
            // Kept only as the answer to a request; with none waiting it goes.
            require(config_signal == wanted_ && !frame_signal && g_log.calls == 0);
            require((wanted_ ? same(config, data) : same(config, config_before)) &&
                    same(frame, frame_before));
        } else {
            require(frame_signal && !config_signal && g_log.calls == 1);
            require(same(frame, data) && same(config, config_before));
            require(g_log.data == data && same(g_log.record, data));
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static RoutingProbe probe;
    probe.Restart();
    int config_records = 0;
    for (std::size_t i = 0; i < size && config_records < kMaxConfigRecords; ++i) {
        if (probe.Feed(data[i])) ++config_records;
    }
    return 0;
}

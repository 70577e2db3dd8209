// RT_CAN: the adapter link. Routes every received record by its Kind (adapter/
// record_router.h) into one of two single-record mailboxes (configuration replies, bus
// frames), each with an auto-reset event, queues the bus frames a waiting bootloader
// call asked for, hands bus frames to the host's callback, and runs the adapter's
// configuration exchanges.
// Once the port has failed, or while it is closed or being closed, every wait ends at
// once with a failure.
#pragma once

#include <atomic>
#include <cstdint>

#include "adapter/config_exchange.h"
#include "adapter/frame_wait.h"
#include "adapter/record_router.h"
#include "serial/rt_com.h"

class RT_CAN : public RT_COM {
  public:
    explicit RT_CAN(kova::platform::SerialOpener& opener = kova::platform::system_serial());
    ~RT_CAN() override;

    std::int32_t SendCANMessage(const CANMessage* message, std::uint32_t timeout);
    std::int32_t RecvCANMessage(CANMessage* message, std::uint32_t timeout);
    std::int32_t SetRxPackageCallBack(kova::serial::PackageCallback callback, void* user);

    // The value's length from the configuration table (tables/config_table.h); 0 for
    // an identifier outside it.
    virtual std::uint32_t GetConfigLength(std::uint32_t id);
    kova::adapter::ConfigResult WriteConfig(std::uint32_t id, const void* value,
                                            std::uint32_t length, std::uint32_t timeout);
    kova::adapter::ConfigResult ReadConfig(std::uint32_t id, std::uint32_t timeout);
    std::int32_t SetConfigValue(std::uint32_t id, const void* value, const std::uint32_t* length,
                                std::uint32_t timeout);
    std::int32_t GetConfigValue(std::uint32_t id, void* buffer, std::uint32_t* length,
                                std::uint32_t timeout);

    // The bootloader's reply queue: drops what is queued and from now on queues every
    // bus frame that matches filter.
    void AwaitFrames(const kova::adapter::FrameFilter& filter);
    // The next queued frame, waiting up to timeout for one.
    kova::adapter::Wait WaitFrame(std::uint32_t timeout, kova::adapter::QueuedFrame& entry);
    // Frames the full queue had to drop since the last call.
    std::uint32_t TakeLostFrames() { return m_Router.TakeLostFrames(); }
    // A close is coming: every wait under way ends, and every one that starts fails at
    // once, until AllowWaits. Counted, so that closes on two threads may overlap.
    void EndWaits();
    void AllowWaits();

  protected:
    void OnPackage(const std::uint8_t* data, std::uint32_t length) override;
    void OnPortFailed() override;
    void OnPortOpening() override;
    void OnReadRoleGiven() override;

  private:
    // A wait now would wait for nothing: the port has failed, is closed or closing.
    bool NothingToWaitFor() const;
    kova::adapter::Wait WaitEvent(kova::platform::Handle event, std::uint32_t timeout);
    // Waits for a bus frame, reading the port itself while it holds it.
    kova::adapter::Wait WaitForFrame(std::uint32_t timeout);
    kova::adapter::ConfigResult Exchange(const CANMessage& request, std::uint32_t timeout);

    kova::platform::Handle m_hConfigEvent = kova::platform::kInvalidHandle;
    kova::platform::Handle m_hFrameEvent = kova::platform::kInvalidHandle;
    kova::platform::Handle m_hQueueEvent = kova::platform::kInvalidHandle;
    // A bus frame came that no RecvCANMessage has taken; m_hFrameEvent only wakes.
    std::atomic<bool> m_bFramePending{false};
    kova::adapter::RecordRouter m_Router;
    std::atomic<std::uint32_t> m_dwClosing{0};  // closes under way, between EndWaits and AllowWaits
};

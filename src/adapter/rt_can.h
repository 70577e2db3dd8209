// RT_CAN: the adapter link. Routes every received record by its Kind into one of two
// single-record mailboxes (configuration replies, bus frames), each with an
// auto-reset event, hands bus frames to the host's callback, and runs the
// adapter's configuration exchanges.
#pragma once

#include <cstdint>

#include "adapter/record_slot.h"
#include "serial/rt_com.h"

// Identifier of the adapter's CAN bit rate.
constexpr std::uint32_t CFG_BITRATE = 0x1FFFED0;

// Results of the configuration exchanges.
enum ConfigResult : std::uint32_t {
    kConfigNotSent = 0,
    kConfigAnswered = 1,
    kConfigNoAnswer = 2,
    kConfigRefused = 4,
};

class RT_CAN : public RT_COM {
  public:
    explicit RT_CAN(kova::platform::SerialOpener& opener = kova::platform::system_serial());
    ~RT_CAN() override;

    std::int32_t SendCANMessage(const CANMessage* message, std::uint32_t timeout);
    std::int32_t RecvCANMessage(CANMessage* message, std::uint32_t timeout);
    std::int32_t SetRxPackageCallBack(kova::serial::PackageCallback callback, void* user);

    virtual std::uint32_t GetConfigLength(std::uint32_t id);
    std::uint32_t WriteConfig(std::uint32_t id, const void* value, std::uint32_t length,
                              std::uint32_t timeout);
    std::uint32_t ReadConfig(std::uint32_t id, std::uint32_t timeout);
    std::int32_t SetConfigValue(std::uint32_t id, const void* value, const std::uint32_t* length,
                                std::uint32_t timeout);
    std::int32_t GetConfigValue(std::uint32_t id, void* buffer, std::uint32_t* length,
                                std::uint32_t timeout);

    // The frame mailbox, for the bootloader's reply wait: true with the latest frame
    // when the frame event was signalled within timeout.
    bool WaitFrame(std::uint32_t timeout, CANMessage& frame);
    void ResetFrameEvent();

  protected:
    void OnPackage(const std::uint8_t* data, std::uint32_t length) override;

    kova::platform::Handle m_hConfigEvent = kova::platform::kInvalidHandle;
    kova::platform::Handle m_hFrameEvent = kova::platform::kInvalidHandle;
    kova::adapter::RecordSlot m_ConfigReply;
    kova::adapter::RecordSlot m_LastFrame;

  private:
    std::uint32_t Exchange(const CANMessage& request, std::uint32_t timeout);
};

// KOVA_Init, KOVA_NodeCheck, KOVA_Erase, KOVA_Excute and KOVA_SetNewBaudRate.
#include <cstdio>

#include "bootloader/bootloader.h"
#include "bootloader/reply_wait.h"

namespace kova::bootloader {
namespace {

using adapter::ConfigResult;

constexpr std::uint32_t kWriteTimeoutMs = 200;
constexpr std::uint32_t kAdapterReplyMs = 200;

}  // namespace

std::int32_t Bootloader::SendFrame(const CANMessage& frame) {
    return link_.SendPackage(frame, kWriteTimeoutMs) != 0 ? KOVA_OK : KOVA_ERR_FAILED;
}

std::int32_t Bootloader::SendCommand(std::uint16_t node, const CANMessage& frame) {
    // Armed before sending, so that no reply slips by; a reply that came too late for
    // an earlier command is dropped and cannot answer this one.
    link_.AwaitFrames(reply_filter(node));
    return SendFrame(frame);
}

// Node 0 addresses every node at once, and none of them answers for all.
std::int32_t Bootloader::Verdict(std::uint16_t node, std::uint32_t timeout, Bound bound) {
    if (node == 0) return KOVA_OK;
    return WaitReply(link_, table_, node, timeout, bound).result;
}

std::int32_t Bootloader::Command(std::uint16_t node, const CANMessage& frame,
                                 std::uint32_t timeout) {
    const std::int32_t sent = SendCommand(node, frame);
    return sent != KOVA_OK ? sent : Verdict(node, timeout, Bound::kExclusive);
}

// The adapter takes its bit rate least significant byte first.
ConfigResult Bootloader::SetAdapterBitrate(std::uint32_t bitrate) {
    const std::uint32_t length = link_.GetConfigLength(KOVA_CFG_BITRATE);
    if (length < 1 || length > 4) return ConfigResult::kRefused;
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(bitrate), static_cast<std::uint8_t>(bitrate >> 8),
        static_cast<std::uint8_t>(bitrate >> 16), static_cast<std::uint8_t>(bitrate >> 24)};
    return link_.WriteConfig(KOVA_CFG_BITRATE, bytes, length, kAdapterReplyMs);
}

std::int32_t Bootloader::Init(std::uint32_t bitrate, const std::uint8_t* table) {
    const ConfigResult ret = table ? SetAdapterBitrate(bitrate) : ConfigResult::kRefused;
    if (ret != ConfigResult::kAnswered) {
        std::printf("ret = %d\n", adapter::printed(ret));
        return KOVA_ERR_FAILED;
    }
    table_ = table_from_bytes(table);
    return KOVA_OK;
}

std::int32_t Bootloader::NodeCheck(std::uint16_t node, std::uint32_t* word1, std::uint32_t* word2,
                                   std::uint32_t timeout) {
    if (!word1 || !word2) return KOVA_ERR_FAILED;
    if (const std::int32_t sent = SendCommand(node, check_frame(node, table_.Check));
        sent != KOVA_OK) {
        // Numbered as an exchange whose request was not written.
        std::printf("ret = %d\n", adapter::printed(ConfigResult::kNotSent));
        return sent;
    }
    const Reply reply = WaitReply(link_, table_, node, timeout, Bound::kExclusive);
    if (reply.result != KOVA_OK) return reply.result;
    // All eight bytes count, whatever DataLen the node gave.
    *word1 = get_be32(reply.frame.Data);
    *word2 = get_be32(reply.frame.Data + 4);
    return KOVA_OK;
}

std::int32_t Bootloader::Erase(std::uint16_t node, std::uint32_t argument, std::uint32_t timeout) {
    return Command(node, command_frame(node, table_.Erase, argument), timeout);
}

std::int32_t Bootloader::Execute(std::uint16_t node, std::uint32_t argument) {
    return SendCommand(node, command_frame(node, table_.Execute, argument));
}

std::int32_t Bootloader::SetNewBaudRate(std::uint16_t node, std::uint32_t bitrate,
                                        std::uint32_t timeout) {
    // 0 bit/s would take the adapter and the nodes off the bus for good.
    if (bitrate == 0) return KOVA_ERR_FAILED;
    const std::int32_t sent = SendCommand(node, command_frame(node, table_.SetBaudRate, bitrate));
    if (sent != KOVA_OK) return sent;
    const ConfigResult ret = SetAdapterBitrate(bitrate);
    if (ret != ConfigResult::kAnswered) {
        std::printf("KOVA_SetNewBaudRate SetConfigValue Error %d\n", adapter::printed(ret));
        return KOVA_ERR_FAILED;
    }
    // No new arming here: the node may have answered while the adapter was changing
    // its rate.
    return Verdict(node, timeout, Bound::kInclusive);
}

}  // namespace kova::bootloader

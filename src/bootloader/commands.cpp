// KOVA_Init, KOVA_NodeCheck, KOVA_Erase, KOVA_Excute and KOVA_SetNewBaudRate.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "bootloader/bootloader.h"
#include "bootloader/reply_wait.h"

namespace kova::bootloader {
namespace {

using adapter::ConfigResult;

constexpr std::uint32_t kAdapterReplyMs = 200;
constexpr std::uint64_t kExecuteQuietNs = 20000000;
// A line that fell far behind its writes (an adapter that stopped reading) is not
// waited out for good before the execute command.
constexpr std::uint64_t kMaxExecuteLineNs = 500000000;

}  // namespace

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
    const std::uint64_t line_before = std::max(link_.LineFreeNs(), link_.NowNs());
    const ConfigResult ret = table ? SetAdapterBitrate(bitrate) : ConfigResult::kRefused;
    if (ret != ConfigResult::kAnswered) {
        std::printf("ret = %d\n", adapter::printed(ret));
        return KOVA_ERR_FAILED;
    }
    TimeTheLine(line_before);
    table_ = table_from_bytes(table);
    return KOVA_OK;
}

// The adapter answers a configuration request itself, and nothing copies its answer: one
// that came back before the request and an answer as long could both have crossed the
// line at its baud rate shows the line to be faster than that (a virtual adapter, one on
// USB), so that a reply that comes that early is no copy for being early.
void Bootloader::TimeTheLine(std::uint64_t line_before) {
    const std::uint64_t line_after = link_.LineFreeNs();
    if (line_after <= line_before) return;
    if (link_.NowNs() < line_after + (line_after - line_before)) line_ = Line::kFaster;
}

std::int32_t Bootloader::NodeCheck(std::uint16_t node, std::uint32_t* word1, std::uint32_t* word2,
                                   std::uint32_t timeout) {
    if (!word1 || !word2) return KOVA_ERR_FAILED;
    if (const std::int32_t r = Settle(node); r != KOVA_OK) return r;
    Window window;
    window.binding = false;
    if (const std::int32_t sent = SendOpening(check_frame(node, table_.Check), window);
        sent != KOVA_OK) {
        // Numbered as an exchange whose request was not written.
        std::printf("ret = %d\n", adapter::printed(ConfigResult::kNotSent));
        return sent;
    }
    // Node 0 is no exception here: the reply must come from address 0.
    const Reply reply = CheckAnswer(node, timeout, window);
    if (reply.result != KOVA_OK) return reply.result;
    if (const std::int32_t r = ConfirmAnswer(node, reply.frame); r != KOVA_OK) return r;
    last_check_[node] = reply.frame;
    // All eight bytes count, whatever DataLen the node gave.
    *word1 = get_be32(reply.frame.Data);
    *word2 = get_be32(reply.frame.Data + 4);
    return KOVA_OK;
}

// A check answered by a frame bit for bit the node's last ReplyOk to another command may
// have taken a leftover of that command (a copy, a late answer): the rest of the wait goes
// to a different answer, which then counts. When none comes, the check's own answer may
// have been lost on the line: the first stands only if the node answered its last check
// with that same frame (then it carries the node's own words), else the check fails and
// still owes its answer.
Reply Bootloader::CheckAnswer(std::uint16_t node, std::uint32_t timeout, const Window& window) {
    const auto it = last_ok_.find(node);
    const std::optional<CANMessage> earlier =
        it == last_ok_.end() ? std::nullopt : std::optional<CANMessage>(it->second);
    const std::uint64_t started = link_.NowNs();
    Reply reply = Await(node, timeout, Bound::kExclusive, window);
    if (reply.result == KOVA_OK && earlier && same_frame(reply.frame, *earlier)) {
        const Reply other = AwaitOther(node, timeout, Bound::kExclusive, started, window, *earlier);
        reply = other.result != KOVA_ERR_TIMEOUT ? other : LoneLeftover(node, reply);
    }
    // A check's answer is no reference for the next check.
    if (earlier) {
        last_ok_[node] = *earlier;
    } else {
        last_ok_.erase(node);
    }
    return reply;
}

Reply Bootloader::LoneLeftover(std::uint16_t node, Reply reply) {
    const auto check = last_check_.find(node);
    if (check == last_check_.end() || !same_frame(reply.frame, check->second)) {
        std::printf(
            "node %u: the check's only answer was bit for bit its last ReplyOk to another "
            "command, which may have been left over from that command\n",
            node);
        reply.result = KOVA_ERR_FAILED;
        return reply;
    }
    // Nothing more came: the first was the answer, and no command is owed a reply.
    ledgers_[node].ForgetOwed();
    return reply;
}

std::int32_t Bootloader::Erase(std::uint16_t node, std::uint32_t argument, std::uint32_t timeout) {
    const std::int32_t result = Confirm(
        node, Command(node, command_frame(node, table_.Erase, argument), timeout, true).result);
    if (result == KOVA_OK && node != 0) ledgers_[node].Erased();
    return result;
}

std::int32_t Bootloader::Execute(std::uint16_t node, std::uint32_t argument) {
    if (Doubted(node, "KOVA_Excute")) return KOVA_ERR_FAILED;
    // The copies still on their way may yet show an earlier verdict to have been one,
    // and so may replies to frames that a port with no line behind it took faster than
    // they could go out: a block's line time and a margin of quiet first.
    if (const std::int32_t r = Settle(node); r != KOVA_OK) return KOVA_ERR_FAILED;
    const std::uint64_t quiet =
        last_line_ns_ > 0 ? std::min(last_line_ns_, kMaxExecuteLineNs) + kExecuteQuietNs : 0;
    if (const std::int32_t r = QuietFor(node, quiet); r != KOVA_OK) {
        return KOVA_ERR_FAILED;
    }
    // A copy no frame has shown yet, of any verdict the image rests on, comes within the
    // longest delay the host waits out: quiet that long, before a start nothing can undo.
    if (node != 0) {
        if (QuietFor(node, ReplyLedger::kMaxGapNs, FailMeans::kCopy, 0) != KOVA_OK) {
            return KOVA_ERR_FAILED;
        }
    }
    if (Doubted(node, "KOVA_Excute")) return KOVA_ERR_FAILED;
    return SendFrame(command_frame(node, table_.Execute, argument));
}

std::int32_t Bootloader::SetNewBaudRate(std::uint16_t node, std::uint32_t bitrate,
                                        std::uint32_t timeout) {
    // 0 bit/s would take the adapter and the nodes off the bus for good.
    if (bitrate == 0) return KOVA_ERR_FAILED;
    if (const std::int32_t r = Settle(node); r != KOVA_OK) return r;
    Window window;
    const CANMessage frame = command_frame(node, table_.SetBaudRate, bitrate);
    if (const std::int32_t sent = SendOpening(frame, window); sent != KOVA_OK) return sent;
    const ConfigResult ret = SetAdapterBitrate(bitrate);
    if (ret != ConfigResult::kAnswered) {
        std::printf("KOVA_SetNewBaudRate SetConfigValue Error %d\n", adapter::printed(ret));
        return KOVA_ERR_FAILED;
    }
    if (node == 0) return KOVA_OK;
    // The node may have answered while the adapter was changing its rate: the mark
    // from before the change still finds that answer.
    return Confirm(node, AwaitVerdict(node, timeout, Bound::kInclusive, window).result);
}

}  // namespace kova::bootloader

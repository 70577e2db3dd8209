// The host side of the nodes' bootloader protocol: the command table, the command
// frames, the exchange that binds each reply to the command it answers, and the
// transfer of image blocks.
#pragma once

#include <cstdint>
#include <map>

#include "bootloader/boot_link.h"
#include "bootloader/frames.h"
#include "bootloader/reply_ledger.h"
#include "bootloader/reply_wait.h"
#include "kova.h"

namespace kova::bootloader {

// Longest image block: the block and its two CRC bytes must fit a 32-bit length.
constexpr std::uint32_t kMaxBlockLength = 0xFFFFFFFD;

class Bootloader {
  public:
    explicit Bootloader(BootLink& link) : link_(link) {}

    std::int32_t Init(std::uint32_t bitrate, const std::uint8_t* table);
    std::int32_t NodeCheck(std::uint16_t node, std::uint32_t* word1, std::uint32_t* word2,
                           std::uint32_t timeout);
    std::int32_t Erase(std::uint16_t node, std::uint32_t argument, std::uint32_t timeout);
    std::int32_t Execute(std::uint16_t node, std::uint32_t argument);
    std::int32_t SetNewBaudRate(std::uint16_t node, std::uint32_t bitrate, std::uint32_t timeout);
    std::int32_t Write(std::uint16_t node, std::uint32_t address, const std::uint8_t* data,
                       std::uint32_t length, std::uint32_t timeout);

    const CommandTable& table() const { return table_; }
    // The link was opened anew.
    void LinkOpened();

  private:
    // KOVA_OK once the frame is written, else the code the call fails with.
    std::int32_t SendFrame(const CANMessage& frame);
    // Before a command to node: the replies still owed and the copies still on their
    // way have come (or their time is out), so none of them can be taken as its verdict.
    std::int32_t Settle(std::uint16_t node);
    // What a ReplyFail means that comes while no verdict is awaited: a copy, the node's
    // early refusal of a block, or the contradiction of a ReplyOk just taken; or, after a
    // check's answer, what any reply but a copy of that answer means.
    enum class FailMeans { kCopy, kRefusal, kContradiction, kOtherAnswer };
    // Waits until node's reply identifiers have been quiet for the ledger's gap; a
    // ReplyFail among what came ends it with KOVA_ERR_NODE (a refusal) or
    // KOVA_ERR_FAILED (a contradiction), as fail says.
    std::int32_t QuietGap(std::uint16_t node, FailMeans fail);
    // The same for gap_ns from now on at least (from from_ns on).
    std::int32_t QuietFor(std::uint16_t node, std::uint64_t gap_ns,
                          FailMeans fail = FailMeans::kCopy);
    std::int32_t QuietFor(std::uint16_t node, std::uint64_t gap_ns, FailMeans fail,
                          std::uint64_t from_ns);
    // After a ReplyOk from node: a ReplyFail already queued behind it, or (once copies
    // are about) one that comes before its reply identifiers fall quiet, leaves the
    // verdict uncertain: KOVA_ERR_FAILED, and the node in doubt.
    std::int32_t Confirm(std::uint16_t node, std::int32_t result);
    // Waits until the reader has decoded what the port held, placing every frame.
    std::int32_t CatchUp(std::uint16_t node);
    // After a check's answer: a different reply within the gap (at least its margin)
    // shows one of the two to have been a copy or a leftover, and the words cannot be
    // told: KOVA_ERR_FAILED.
    std::int32_t ConfirmAnswer(std::uint16_t node, const CANMessage& answer);
    // Sets every queued frame against node's ledger; a ReplyFail ends it as fail says.
    std::int32_t Absorb(std::uint16_t node, FailMeans fail);
    std::int32_t Place(std::uint16_t node, const adapter::QueuedFrame& entry, FailMeans fail);
    std::int32_t PlaceFrame(std::uint16_t node, const adapter::QueuedFrame& entry, FailMeans fail);
    // Prints what the ledger of node learned since the last time.
    void Tell(std::uint16_t node);
    // Waits up to ms for one frame and places it; KOVA_ERR_FAILED when the port failed.
    std::int32_t PlaceNext(std::uint16_t node, std::uint32_t ms, FailMeans fail);
    void ArmFor(std::uint16_t node);
    // Sends the frame that a verdict answers and opens the window for that verdict once
    // the port has sent it; KOVA_ERR_FAILED when it was not written or not sent in time.
    std::int32_t SendOpening(const CANMessage& frame, Window& window);
    // Settle, send, and the verdict (the wait's upper end excluded); for node 0 the
    // frame's being written.
    Reply Command(std::uint16_t node, const CANMessage& frame, std::uint32_t timeout, bool binding);
    // The verdict in window, as the link's line allows.
    Reply Await(std::uint16_t node, std::uint32_t timeout, Bound bound, Window window);
    // Await for a binding verdict, held against the node's last check answer.
    Reply AwaitVerdict(std::uint16_t node, std::uint32_t timeout, Bound bound,
                       const Window& window);
    // The rest of the time-out from started for a reply other than like: frames bit for
    // bit like it go by as leftovers.
    Reply AwaitOther(std::uint16_t node, std::uint32_t timeout, Bound bound, std::uint64_t started,
                     const Window& window, const CANMessage& like);
    // The check's answer in window; see commands.cpp.
    Reply CheckAnswer(std::uint16_t node, std::uint32_t timeout, const Window& window);
    // A check answered only by a frame like the node's last ReplyOk to another command.
    Reply LoneLeftover(std::uint16_t node, Reply reply);
    // A node whose earlier verdicts may have been copies takes no image and no start.
    bool Doubted(std::uint16_t node, const char* call);
    adapter::ConfigResult SetAdapterBitrate(std::uint32_t bitrate);
    // After the adapter answered a request written from line_before on: learns whether
    // the line is faster than its baud rate.
    void TimeTheLine(std::uint64_t line_before);
    std::int32_t SendBlock(std::uint16_t node, std::uint32_t address, const std::uint8_t* block,
                           std::uint32_t total, std::uint32_t timeout);

    BootLink& link_;
    CommandTable table_{};
    std::map<std::uint16_t, ReplyLedger> ledgers_;
    // The node the reply queue is armed for, with the filter it was armed with.
    bool armed_ = false;
    std::uint16_t armed_node_ = 0;
    adapter::FrameFilter armed_filter_{};
    // Whether replies on this link come no sooner than the line's speed allows.
    enum class Line { kUnknown, kFaster };
    Line line_ = Line::kUnknown;
    // The check answer ConfirmAnswer holds the replies behind it against.
    CANMessage answer_{};
    // Each node's last ReplyOk to a command other than a check, and its last check answer.
    std::map<std::uint16_t, CANMessage> last_ok_;
    std::map<std::uint16_t, CANMessage> last_check_;
    // The line time of the last frames a verdict answered.
    std::uint64_t last_line_ns_ = 0;
};

}  // namespace kova::bootloader

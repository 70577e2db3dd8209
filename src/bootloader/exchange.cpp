// The exchange around every command: what the queue holds is set against the node's
// ledger, owed replies and copies on their way are waited out, and a verdict counts
// only from a frame that came after the command was on the line.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bootloader/bootloader.h"
#include "tables/reply_lines.h"

namespace kova::bootloader {
namespace {

constexpr std::uint64_t kNsPerMs = 1000000;
// A bus that never falls quiet for the gap gets this long beyond a few gaps; then the
// command fails rather than wait for good.
constexpr std::uint64_t kQuietLimitNs = 1000 * kNsPerMs;
// A reader that has not decoded what came before a verdict within this fails it.
constexpr std::uint64_t kCatchUpLimitNs = 1000 * kNsPerMs;

std::uint32_t ms_until(std::uint64_t now, std::uint64_t end) {
    return end > now ? static_cast<std::uint32_t>((end - now + kNsPerMs - 1) / kNsPerMs) : 0;
}

}  // namespace

std::int32_t Bootloader::SendFrame(const CANMessage& frame) {
    constexpr std::uint32_t kWriteTimeoutMs = 200;
    return link_.SendPackage(frame, kWriteTimeoutMs) != 0 ? KOVA_OK : KOVA_ERR_FAILED;
}

void Bootloader::LinkOpened() {
    for (auto& [node, ledger] : ledgers_) ledger.NewLink();
    // What the queue holds came from the old port: the next command arms it afresh.
    armed_ = false;
    line_ = Line::kUnknown;
}

void Bootloader::ArmFor(std::uint16_t node) {
    const adapter::FrameFilter filter = reply_filter(node, table_);
    if (armed_ && armed_node_ == node && armed_filter_.id_a == filter.id_a &&
        armed_filter_.id_b == filter.id_b) {
        return;
    }
    // What the old queue held belongs to the node it was armed for.
    if (armed_) Absorb(armed_node_, FailMeans::kCopy);
    link_.AwaitFrames(filter);
    armed_ = true;
    armed_node_ = node;
    armed_filter_ = filter;
}

std::int32_t Bootloader::Place(std::uint16_t node, const adapter::QueuedFrame& entry,
                               FailMeans fail) {
    const std::int32_t result = PlaceFrame(node, entry, fail);
    Tell(node);
    return result;
}

std::int32_t Bootloader::PlaceFrame(std::uint16_t node, const adapter::QueuedFrame& entry,
                                    FailMeans fail) {
    bool ok = false;
    if (!is_reply(entry.frame, table_, node, ok)) return KOVA_OK;
    if (!ok && fail == FailMeans::kRefusal) {
        ledgers_[node].Verdict(entry.frame, entry.time_ns, false, entry.time_ns, true);
        return KOVA_ERR_NODE;
    }
    // A copy older than the gap, or the node's own answer behind a copy taken for it:
    // either way the first answer cannot be told from a copy.
    const char* contradiction = nullptr;
    if (!ok && fail == FailMeans::kContradiction) {
        contradiction = "a ReplyFail came right behind its ReplyOk, so the ReplyOk may have been";
    } else if (fail == FailMeans::kOtherAnswer && !same_frame(entry.frame, answer_)) {
        contradiction = "two different answers came to one check, so the first may have been";
    }
    if (contradiction) {
        ledgers_[node].Contradicted(entry.frame, entry.time_ns);
        std::printf("node %u: %s a copy\n", node, contradiction);
        return KOVA_ERR_FAILED;
    }
    ledgers_[node].Unsought(entry.frame, entry.time_ns);
    return KOVA_OK;
}

// A line each time the host learns more of a node's replies, so that a flasher can say
// what it saw.
void Bootloader::Tell(std::uint16_t node) {
    ReplyLedger& ledger = ledgers_[node];
    const ReplyLedger::News news = ledger.TakeNews();
    const LedgerCounts& counts = ledger.counts();
    if (news.late) {
        std::printf("%s\n", tables::line_of(tables::LateReplyLine{node, counts.late}).c_str());
    }
    if (news.gap) {
        const tables::CopiesLine line{node, counts.copies, ledger.gap_ns() / kNsPerMs};
        std::printf("%s\n", tables::line_of(line).c_str());
    }
}

std::int32_t Bootloader::Absorb(std::uint16_t node, FailMeans fail) {
    adapter::QueuedFrame entry;
    for (;;) {
        switch (link_.WaitFrame(0, entry)) {
            case adapter::Wait::kPortFailed:
                return KOVA_ERR_FAILED;
            case adapter::Wait::kTimedOut:
                if (const std::uint32_t lost = link_.TakeLostFrames(); lost > 0) {
                    ledgers_[node].Lost(lost);
                    std::printf("node %u: %u reply frames were lost to a full queue\n", node, lost);
                    return KOVA_ERR_FAILED;
                }
                return KOVA_OK;
            case adapter::Wait::kSignalled:
                if (const std::int32_t r = Place(node, entry, fail); r != KOVA_OK) return r;
                break;
        }
    }
}

std::int32_t Bootloader::QuietGap(std::uint16_t node, FailMeans fail) {
    // A copy's delay is known only as the time since the last identical frame, so the
    // gap counts from the last frame of all: quiet since then is as good as from now.
    return QuietFor(node, ledgers_[node].gap_ns(), fail, 0);
}

std::int32_t Bootloader::QuietFor(std::uint16_t node, std::uint64_t gap_ns, FailMeans fail) {
    return QuietFor(node, gap_ns, fail, link_.NowNs());
}

std::int32_t Bootloader::QuietFor(std::uint16_t node, std::uint64_t gap_ns, FailMeans fail,
                                  std::uint64_t from_ns) {
    const ReplyLedger& ledger = ledgers_[node];
    const std::uint64_t started = link_.NowNs();
    const std::uint64_t give_up = started + 4 * gap_ns + kQuietLimitNs;
    for (;;) {
        if (const std::int32_t r = Absorb(node, fail); r != KOVA_OK) return r;
        const std::uint64_t now = link_.NowNs();
        const std::uint64_t quiet_at = std::max(ledger.last_frame_ns(), from_ns) + gap_ns;
        if (gap_ns == 0 || now >= quiet_at) return KOVA_OK;
        if (now >= give_up) {
            std::printf("node %u: its replies did not fall quiet for %llu ms\n", node,
                        static_cast<unsigned long long>(gap_ns / kNsPerMs));
            return KOVA_ERR_FAILED;
        }
        const std::uint32_t ms = ms_until(now, std::min(quiet_at, give_up));
        if (const std::int32_t r = PlaceNext(node, ms, fail); r != KOVA_OK) return r;
    }
}

std::int32_t Bootloader::PlaceNext(std::uint16_t node, std::uint32_t ms, FailMeans fail) {
    adapter::QueuedFrame entry;
    switch (link_.WaitFrame(ms, entry)) {
        case adapter::Wait::kPortFailed:
            return KOVA_ERR_FAILED;
        case adapter::Wait::kTimedOut:
            return KOVA_OK;
        case adapter::Wait::kSignalled:
            break;
    }
    return Place(node, entry, fail);
}

std::int32_t Bootloader::Settle(std::uint16_t node) {
    ArmFor(node);
    ReplyLedger& ledger = ledgers_[node];
    for (const auto& [other, its] : ledgers_) {
        if (other != node) ledger.LearnCopies(its);
    }
    // A command that stopped waiting may still be answered: that answer must not be
    // taken for this command's. The wait runs its whole time even once a frame came
    // for it: that frame may have been a copy of an earlier one, with the answer behind.
    const std::uint64_t owed_until = ledger.owed() > 0 ? ledger.owed_until_ns() : 0;
    if (const std::int32_t r = Absorb(node, FailMeans::kCopy); r != KOVA_OK) return r;
    for (std::uint64_t now = link_.NowNs(); now < owed_until; now = link_.NowNs()) {
        const std::uint32_t ms = ms_until(now, owed_until);
        if (const std::int32_t r = PlaceNext(node, ms, FailMeans::kCopy); r != KOVA_OK) return r;
    }
    ledger.ForgetOwed();
    return ledger.gap_ns() > 0 ? QuietGap(node, FailMeans::kCopy) : KOVA_OK;
}

std::int32_t Bootloader::SendOpening(const CANMessage& frame, Window& window) {
    // No reply to this frame can have come before it was written.
    window.mark = link_.InputMark();
    window.opened_ns = link_.NowNs();
    if (const std::int32_t sent = SendFrame(frame); sent != KOVA_OK) return sent;
    window.line_ns = link_.LineFreeNs();
    switch (link_.Drain()) {
        case platform::Drained::kAtOnce:
            return KOVA_OK;
        case platform::Drained::kAfterWaiting:
            // The port still held bytes: what came while they went out is older.
            window.mark = link_.InputMark();
            window.opened_ns = link_.NowNs();
            return KOVA_OK;
        case platform::Drained::kStuck:
            break;
    }
    std::printf("the port did not send the frames in time\n");
    return KOVA_ERR_FAILED;
}

Reply Bootloader::Command(std::uint16_t node, const CANMessage& frame, std::uint32_t timeout,
                          bool binding) {
    if (const std::int32_t r = Settle(node); r != KOVA_OK) return {r, {}};
    Window window;
    window.binding = binding;
    if (const std::int32_t sent = SendOpening(frame, window); sent != KOVA_OK) return {sent, {}};
    // Node 0 addresses every node at once, and none of them answers for all.
    if (node == 0) return {KOVA_OK, {}};
    return AwaitVerdict(node, timeout, Bound::kExclusive, window);
}

std::int32_t Bootloader::Confirm(std::uint16_t node, std::int32_t result) {
    if (result != KOVA_OK || node == 0) return result;
    if (const std::int32_t r = CatchUp(node); r != KOVA_OK) return r;
    return QuietGap(node, FailMeans::kContradiction);
}

// A reader held up (by a callback, by the scheduler) may not have decoded the node's own
// answer right behind a copy taken for the verdict, though the port already holds it:
// everything that came before now is decoded and placed first.
std::int32_t Bootloader::CatchUp(std::uint16_t node) {
    const std::uint64_t mark = link_.InputMark();
    const std::uint64_t give_up = link_.NowNs() + kCatchUpLimitNs;
    for (;;) {
        if (const std::int32_t r = Absorb(node, FailMeans::kContradiction); r != KOVA_OK) return r;
        if (link_.DecodedMark() >= mark) return KOVA_OK;
        if (link_.NowNs() >= give_up) {
            std::printf("node %u: the reader did not catch up with the line behind its verdict\n",
                        node);
            return KOVA_ERR_FAILED;
        }
        link_.SleepMs(1);
    }
}

std::int32_t Bootloader::ConfirmAnswer(std::uint16_t node, const CANMessage& answer) {
    // A check comes once an update, so its answer waits for the margin even before any
    // copy was seen: a bare ReplyOk left over from before, taken for the answer, shows
    // itself by the real answer right behind it.
    answer_ = answer;
    const std::uint64_t gap = std::max(ledgers_[node].gap_ns(), ReplyLedger::kGapMarginNs);
    return QuietFor(node, gap, FailMeans::kOtherAnswer, 0);
}

Reply Bootloader::Await(std::uint16_t node, std::uint32_t timeout, Bound bound, Window window) {
    // Until a reply shows the line to be faster than its baud rate says (a USB adapter,
    // a virtual one), a reply comes no sooner than the line can carry its command.
    if (line_ == Line::kFaster) window.line_ns = 0;
    last_line_ns_ = window.line_ns > window.opened_ns ? window.line_ns - window.opened_ns : 0;
    const Reply reply = WaitReply(link_, table_, node, timeout, bound, window, ledgers_[node]);
    Tell(node);
    // Set aside for coming too soon, with nothing after it: it was the verdict after all.
    if ((reply.result == KOVA_ERR_TIMEOUT && reply.set_early) || reply.came_early) {
        line_ = Line::kFaster;
    }
    if (reply.result == KOVA_OK) last_ok_[node] = reply.frame;
    return reply;
}

Reply Bootloader::AwaitOther(std::uint16_t node, std::uint32_t timeout, Bound bound,
                             std::uint64_t started, const Window& window, const CANMessage& like) {
    for (;;) {
        const std::uint64_t spent_ms = (link_.NowNs() - started) / kNsPerMs;
        if (spent_ms >= timeout) return {KOVA_ERR_TIMEOUT, {}};
        const Reply other =
            Await(node, static_cast<std::uint32_t>(timeout - spent_ms), bound, window);
        if (other.result != KOVA_OK || !same_frame(other.frame, like)) return other;
    }
}

// A node's check answer carries its words: a verdict on another command bit for bit that
// answer is most likely a copy of it (the command's own reply late or lost behind it),
// so it counts only if a different reply comes.
Reply Bootloader::AwaitVerdict(std::uint16_t node, std::uint32_t timeout, Bound bound,
                               const Window& window) {
    const std::uint64_t started = link_.NowNs();
    const Reply reply = Await(node, timeout, bound, window);
    const auto check = last_check_.find(node);
    if (reply.result != KOVA_OK || !window.binding || check == last_check_.end() ||
        check->second.DataLen == 0 || !same_frame(reply.frame, check->second)) {
        return reply;
    }
    const Reply other = AwaitOther(node, timeout, bound, started, window, reply.frame);
    if (other.result != KOVA_ERR_TIMEOUT) return other;
    std::printf(
        "node %u: the only answer was bit for bit its check's answer, which may have been a "
        "copy of it\n",
        node);
    return {KOVA_ERR_FAILED, {}};
}

bool Bootloader::Doubted(std::uint16_t node, const char* call) {
    if (node == 0 || !ledgers_[node].in_doubt()) return false;
    std::printf(
        "%s node %u: a reply came that no command was waiting for, so an earlier verdict may "
        "have been a copy: erase the node and write the image again\n",
        call, node);
    return true;
}

}  // namespace kova::bootloader

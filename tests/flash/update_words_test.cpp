// The words of the update's failures and retries, each as kova-flash prints it: what
// failed, what it left behind on the node, and what to try.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/update_text.h"
#include "kova.h"
#include "plan/blocks.h"
#include "update/steps.h"

namespace {

using namespace kova::flash;

struct Scene {
    FlashCommand command = [] {
        FlashCommand c;
        c.nodes = {1, 2, 5};
        c.record.file = "line.jsonl";
        return c;
    }();
    Image image{{{0x08000000, std::vector<std::uint8_t>(40, 0)}}, std::nullopt};
    std::vector<Block> blocks = cut_blocks(image, 16);
    UpdateScene scene{command, image, blocks, "COM5 (/dev/ttyUSB0)"};
};

Failure failure(FailureKind kind, Call call, int exit_code, std::int32_t code, Stage stage,
                std::uint64_t done = 0, std::size_t block = 0) {
    Failure f;
    f.kind = kind;
    f.call = call;
    f.exit_code = exit_code;
    f.code = code;
    f.at.node = 1;
    f.at.current = 1;
    f.at.stage = stage;
    f.at.done = done;
    f.at.block = block;
    return f;
}

TEST(UpdateWords, EachFailureSaysWhatItLeftAndWhatToTry) {
    struct Case {
        Failure failure;
        std::string line;
    };
    Failure refused_first =
        failure(FailureKind::kRefused, Call::kWrite, kExitWrite, KOVA_ERR_NODE, Stage::kErased);
    refused_first.attempts = 3;
    refused_first.first_refused = true;
    Failure refused_later = failure(FailureKind::kRefused, Call::kWrite, kExitWrite,
                                    KOVA_ERR_TIMEOUT, Stage::kErased, 32, 2);
    refused_later.attempts = 3;
    Failure init = failure(FailureKind::kRefused, Call::kInit, kExitAdapter, KOVA_ERR_FAILED,
                           Stage::kUntouched);
    init.bitrate = 500000;
    Failure restore = failure(FailureKind::kRefused, Call::kRestore, kExitAdapter, KOVA_ERR_TIMEOUT,
                              Stage::kUntouched);
    restore.bitrate = 500000;
    Failure no_fit =
        failure(FailureKind::kNoFit, Call::kCheck, kExitNoFit, KOVA_OK, Stage::kUntouched);
    no_fit.detail = "it spans 40 bytes, the node has 8";
    Failure differs =
        failure(FailureKind::kDiffers, Call::kVerify, kExitVerify, KOVA_OK, Stage::kStarted, 40);
    differs.address = 0x08000004;
    Failure lost = failure(FailureKind::kRecordLost, Call::kRestore, kExitFailed, KOVA_OK,
                           Stage::kStarted, 40, 2);
    lost.detail = "No space left on device";
    Failure not_opened = failure(FailureKind::kNotOpened, Call::kOpen, kExitAdapter,
                                 KOVA_ERR_FAILED, Stage::kUntouched);
    not_opened.detail = "cannot open COM9 at 115200 baud";

    const std::string others =
        "; node 2 was not tried; node 5 was not tried (--keep-going goes "
        "on with the next node)";
    const Case cases[] = {
        {not_opened, "cannot open COM9 at 115200 baud"},
        {init,
         "the adapter on COM5 (/dev/ttyUSB0) did not take the CAN bit rate 500000; check "
         "its power, --port and --baud"},
        {restore,
         "the adapter on COM5 (/dev/ttyUSB0) did not take the CAN bit rate 500000 "
         "(KOVA_ERR_TIMEOUT (-22): no answer from the node in time); check its power "
         "and --baud"},
        {failure(FailureKind::kRefused, Call::kCheck, kExitNode, KOVA_ERR_TIMEOUT,
                 Stage::kUntouched),
         "node 1 failed the check: KOVA_ERR_TIMEOUT (-22): no answer from the node in time; "
         "check --node, --bitrate, --codes and the bus wiring, and that the node is in its "
         "bootloader, not running its application" +
             others},
        {failure(FailureKind::kRefused, Call::kSwitch, kExitNode, KOVA_ERR_NODE, Stage::kUntouched),
         "node 1 did not switch to the new bit rate: KOVA_ERR_NODE (-23): the node answered with "
         "its failure code; check --codes and the node's bootloader" +
             others},
        {failure(FailureKind::kRefused, Call::kErase, kExitNode, KOVA_ERR_NODE, Stage::kErasing),
         "node 1 did not erase: KOVA_ERR_NODE (-23): the node answered with its failure code; "
         "check --codes and the node's bootloader" +
             others},
        {refused_first,
         "block 1 of 3 at 0x08000000 failed 3 times: KOVA_ERR_NODE (-23): the node answered with "
         "its failure code; the node's flash is erased and none of the image is written; a node "
         "that refuses the first block may not have flash at its address: check --address (raw "
         "binaries) and --flash-base against the node, then flash again" +
             others},
        {refused_later,
         "block 3 of 3 at 0x08000020 failed 3 times: KOVA_ERR_TIMEOUT (-22): no answer from the "
         "node in time; the node's flash is partly written: flash again" +
             others},
        {failure(FailureKind::kRefused, Call::kExecute, kExitAdapter, KOVA_ERR_FAILED,
                 Stage::kWritten, 40, 2),
         "the execute command to node 1 was not written: KOVA_ERR_FAILED (-21): not written to "
         "the adapter, or no answer from it; the image is written, start the node by hand or "
         "flash again"},
        {failure(FailureKind::kAdapterGone, Call::kWrite, kExitAdapter, KOVA_ERR_TIMEOUT,
                 Stage::kErased, 16, 1),
         "the adapter on COM5 (/dev/ttyUSB0) stopped answering at block 2 of 3 at 0x08000010; "
         "the node's flash is partly written: flash again; check its cable and power"},
        {failure(FailureKind::kAdapterGone, Call::kSwitch, kExitAdapter, KOVA_ERR_FAILED,
                 Stage::kUntouched),
         "the adapter on COM5 (/dev/ttyUSB0) stopped answering at the bit-rate switch of node 1; "
         "nothing was erased; check its cable and power"},
        {failure(FailureKind::kAdapterGone, Call::kExecute, kExitAdapter, KOVA_ERR_TIMEOUT,
                 Stage::kWritten, 40, 2),
         "the adapter on COM5 (/dev/ttyUSB0) stopped answering at the execute command to node 1; "
         "the image is written: start the node by hand or flash again; check its cable and "
         "power"},
        {no_fit,
         "the image does not fit node 1: it spans 40 bytes, the node has 8; nothing was erased "
         "(give --no-size-check if the second word of its check is not its flash size)" +
             others},
        {differs,
         "the flash of virtual node 1 differs from the image at 0x08000004; please report this" +
             others},
        {lost,
         "node 1 is updated, but the record of node 1 did not go into line.jsonl: No space left "
         "on device"},
        {failure(FailureKind::kStopped, Call::kErase, kExitInterrupted, KOVA_OK, Stage::kErasing),
         "interrupted during the erase of node 1: the node's flash may be partly erased: flash "
         "again"},
        {failure(FailureKind::kStopped, Call::kWrite, kExitTerminated, KOVA_OK, Stage::kErased, 0,
                 0),
         "interrupted after 0 of 3 blocks to node 1: the node's flash is erased and none of the "
         "image is written: flash again"},
        {failure(FailureKind::kStopped, Call::kCheck, kExitInterrupted, KOVA_OK, Stage::kUntouched),
         "interrupted before the erase of node 1: nothing was erased"},
        {failure(FailureKind::kStopped, Call::kExecute, kExitInterrupted, KOVA_OK, Stage::kWritten,
                 40, 2),
         "interrupted before the execute command to node 1: the image is written: start the node "
         "by hand or flash again"},
    };
    Scene s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(failure_line(c.failure, s.scene), c.line);
    }
}

// Without --retries a refused block says how to have it tried again; a node's failure
// names the nodes before it as updated.
TEST(UpdateWords, RetriesAndOtherNodesAreNamedWhereTheyHelp) {
    Scene s;
    s.command.retries = 0;
    Failure f = failure(FailureKind::kRefused, Call::kWrite, kExitWrite, KOVA_ERR_NODE,
                        Stage::kErased, 16, 1);
    f.attempts = 1;
    f.at.current = 5;
    EXPECT_EQ(failure_line(f, s.scene),
              "block 2 of 3 at 0x08000010 failed: KOVA_ERR_NODE (-23): the node answered with its "
              "failure code; the node's flash is partly written: flash again, or give --retries; "
              "node 1 is updated; node 2 is updated");
    s.command.keep_going = true;
    EXPECT_EQ(failure_line(f, s.scene),
              "block 2 of 3 at 0x08000010 failed: KOVA_ERR_NODE (-23): the node answered with its "
              "failure code; the node's flash is partly written: flash again, or give --retries");

    Scene r;
    Step retry;
    retry.kind = StepKind::kRetry;
    retry.at.current = 2;
    for (const auto& [call, line] : std::vector<std::pair<Call, std::string>>{
             {Call::kCheck,
              "node 2 failed the check: KOVA_ERR_TIMEOUT (-22): no answer from the "
              "node in time; retry 1 of 2"},
             {Call::kErase,
              "node 2 did not erase: KOVA_ERR_TIMEOUT (-22): no answer from the node "
              "in time; retry 1 of 2"},
             {Call::kWrite,
              "block 1 of 3 at 0x08000000 failed: KOVA_ERR_TIMEOUT (-22): no answer "
              "from the node in time; retry 1 of 2"}}) {
        retry.call = call;
        retry.code = KOVA_ERR_TIMEOUT;
        EXPECT_EQ(retry_line(retry, r.scene), line);
    }
}

}  // namespace

#include "app/update_text.h"

#include <cstdio>

#include "app/tool_error.h"
#include "common/format.h"
#include "kova.h"
#include "update/session.h"

namespace kova::flash {
namespace {

// written: whether any of the image has reached the node since its erase.
std::string left_behind(Stage stage, bool written) {
    switch (stage) {
        case Stage::kUntouched:
            return "nothing was erased";
        case Stage::kErasing:
            return "the node's flash may be partly erased: flash again";
        case Stage::kErased:
            return written ? "the node's flash is partly written: flash again"
                           : "the node's flash is erased and none of the image is written: "
                             "flash again";
        case Stage::kWritten:
            return "the image is written: start the node by hand or flash again";
        case Stage::kStarted:
            break;
    }
    return "the node is updated and started";
}

std::string left_behind(const Snapshot& at) {
    return left_behind(at.stage, at.done > 0);
}

std::string where_now(const Snapshot& at, const UpdateScene& scene) {
    const std::string node = node_name(at.current);
    switch (at.stage) {
        case Stage::kUntouched:
            return "before the erase of " + node;
        case Stage::kErasing:
            return "during the erase of " + node;
        case Stage::kErased:
            return "after " + std::to_string(at.block) + " of " +
                   counted(scene.blocks.size(), "block") + " to " + node;
        default:
            return "before the execute command to " + node;
    }
}

std::string during(const Failure& f, const UpdateScene& scene) {
    const std::string node = node_name(f.at.current);
    switch (f.call) {
        case Call::kSwitch:
            return "at the bit-rate switch of " + node;
        case Call::kErase:
            return "at the erase of " + node;
        case Call::kWrite:
            return "at " + block_place(scene, f.at.block);
        case Call::kExecute:
            return "at the execute command to " + node;
        default:
            return "at the check of " + node;
    }
}

// What to try when the node does not do what it was told.
std::string node_failure(std::uint16_t node, const char* what, std::int32_t code) {
    const char* hint = code == KOVA_ERR_TIMEOUT
                           ? "check --node, --bitrate, --codes and the bus wiring, and that "
                             "the node is in its bootloader, not running its application"
                           : "check --codes and the node's bootloader";
    return node_name(node) + " " + what + ": " + code_name(code) + "; " + hint;
}

std::string after_failed_block(const Failure& f) {
    if (!f.first_refused) return left_behind(f.at);
    return "the node's flash is erased and none of the image is written; a node that "
           "refuses the first block may not have flash at its address: check --address "
           "(raw binaries) and --flash-base against the node, then flash again";
}

std::string refused(const Failure& f, const UpdateScene& scene) {
    const std::uint16_t node = f.at.current;
    const unsigned retries = scene.command.retries;
    switch (f.call) {
        case Call::kInit:
            return "the adapter on " + scene.adapter + " did not take the CAN bit rate " +
                   std::to_string(f.bitrate) + "; check its power, --port and --baud";
        case Call::kRestore:
            return "the adapter on " + scene.adapter + " did not take the CAN bit rate " +
                   std::to_string(f.bitrate) + " (" + code_name(f.code) +
                   "); check its power and --baud";
        case Call::kSwitch:
            return node_failure(node, "did not switch to the new bit rate", f.code);
        case Call::kErase:
            return node_failure(node, "did not erase", f.code);
        case Call::kWrite:
            return block_place(scene, f.at.block) + " failed" +
                   (retries ? " " + counted(f.attempts, "time") : "") + ": " + code_name(f.code) +
                   "; " + after_failed_block(f) +
                   (retries || f.first_refused ? "" : ", or give --retries");
        case Call::kExecute:
            return "the execute command to " + node_name(node) +
                   " was not written: " + code_name(f.code) +
                   "; the image is written, start the node by hand or flash again";
        default:
            return node_failure(node, "failed the check", f.code);
    }
}

std::string failure_text(const Failure& f, const UpdateScene& scene) {
    const std::string node = node_name(f.at.current);
    switch (f.kind) {
        case FailureKind::kNotOpened:
            return f.detail;
        case FailureKind::kAdapterGone:
            return "the adapter on " + scene.adapter + " stopped answering " + during(f, scene) +
                   "; " + left_behind(f.at) + "; check its cable and power";
        case FailureKind::kRefused:
            return refused(f, scene);
        case FailureKind::kNoFit:
            return "the image does not fit " + node + ": " + f.detail +
                   "; nothing was erased (give --no-size-check if the second word of its check "
                   "is not its flash size)";
        case FailureKind::kDiffers:
            return "the flash of virtual " + node + " differs from the image at " +
                   common::hex_number(f.address) + "; please report this";
        case FailureKind::kRecordLost:
            return node + " is updated, but the record of " + node + " did not go into " +
                   scene.command.record.file + ": " + f.detail;
        case FailureKind::kStopped:
            break;
    }
    return "interrupted " + where_now(f.at, scene) + ": " + left_behind(f.at);
}

// Without --keep-going a node's failure ends the run: what became of the others.
std::string others_note(const Failure& f, const FlashCommand& c) {
    if (c.keep_going || c.nodes.size() < 2 || !node_only(f.exit_code)) return {};
    std::string note;
    bool after = false;
    for (const std::uint16_t n : c.nodes) {
        if (n == f.at.current) {
            after = true;
            continue;
        }
        note += "; node " + std::to_string(n) + (after ? " was not tried" : " is updated");
    }
    return after && note.find("not tried") != std::string::npos
               ? note + " (--keep-going goes on with the next node)"
               : note;
}

}  // namespace

std::string_view phase_name(Call call) {
    switch (call) {
        case Call::kOpen:
            return "open";
        case Call::kInit:
            return "init";
        case Call::kRestore:
        case Call::kSwitch:
            return "bitrate";
        case Call::kCheck:
            return "check";
        case Call::kErase:
            return "erase";
        case Call::kWrite:
            return "write";
        case Call::kExecute:
            return "execute";
        case Call::kVerify:
            break;
    }
    return "verify";
}

std::string node_name(std::uint16_t node) {
    return "node " + std::to_string(node);
}

std::string block_place(const UpdateScene& scene, std::size_t i) {
    return "block " + std::to_string(i + 1) + " of " + std::to_string(scene.blocks.size()) +
           " at " + common::hex_number(scene.blocks[i].address);
}

std::string failure_line(const Failure& failure, const UpdateScene& scene) {
    return failure_text(failure, scene) + others_note(failure, scene.command);
}

std::string retry_line(const Step& retry, const UpdateScene& scene) {
    const std::string node = node_name(retry.at.current);
    const std::string failure = retry.call == Call::kWrite   ? block_place(scene, retry.at.block)
                                : retry.call == Call::kErase ? node + " did not erase"
                                                             : node + " failed the check";
    return failure + (retry.call == Call::kWrite ? " failed: " : ": ") + code_name(retry.code) +
           "; retry " + std::to_string(retry.attempt + 1) + " of " +
           std::to_string(scene.command.retries);
}

std::string counted(std::size_t n, const std::string& thing) {
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

}  // namespace kova::flash

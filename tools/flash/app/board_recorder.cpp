/*
 * Fills one BoardRecord in stages and appends it as a line when a node ends. The constructor sets
 * what holds for the whole command, set_port() and set_serial() what belongs to the board, begin()
 * the node and its start, and write() the outcome. The record is reused, so a value stands until
 * it is set again. The command is held by reference and must outlive the recorder.
 */
#include "app/board_recorder.h"

#include "app/record_append.h"
#include "app/system.h"
#include "app/tool_error.h"
#include "cli/command_line.h"

namespace kova::flash {

BoardRecorder::BoardRecorder(const FlashCommand& command, std::uint64_t file_size,
                             std::string sha256)
    : c_(command) {
    record_.start = record_.end = std::chrono::system_clock::now();
    record_.station = c_.record.station;
    record_.operator_name = c_.record.operator_name;
    record_.dut = c_.record.dut;
    record_.image_path = c_.image.path;
    record_.image_size = file_size;
    record_.image_sha256 = std::move(sha256);
    if (c_.serial) {
        record_.serial = c_.serial->first;
        record_.serial_address = c_.serial->address;
        record_.serial_format = c_.serial->format_text;
    }
    // Stands until begin() names a node; front() needs a list that is not empty.
    record_.node = c_.nodes.front();
    if (!on()) return;
    // A line that cannot keep its records must not flash boards it cannot account for.
    const std::string problem = append_locked(c_.record.file, "");
    if (!problem.empty()) {
        throw ToolError(kExitUsage,
                        "--record " + c_.record.file + ": " + problem + "; nothing was sent");
    }
}

void BoardRecorder::set_port(std::int32_t port) {
    record_.port = port;
    record_.device = port_device(port);
    if (const auto usb = port_usb(port)) {
        record_.usb = RecordedUsb{usb->vendor_id, usb->product_id, usb->serial};
    } else {
        // The record may still hold the USB identity of a port set earlier.
        record_.usb.reset();
    }
    record_.path = port_by_path(port);
}

void BoardRecorder::set_serial(std::uint64_t number) {
    // Only replaces a number the constructor took from the command; without one the record stays
    // without.
    if (record_.serial) record_.serial = number;
}

void BoardRecorder::begin(std::uint16_t node, std::chrono::system_clock::time_point start) {
    record_.node = node;
    record_.start = start;
}

std::string BoardRecorder::write(const NodeOutcome& outcome) {
    if (!on()) return {};
    record_.end = std::chrono::system_clock::now();
    const bool stopped =
        outcome.exit_code == kExitInterrupted || outcome.exit_code == kExitTerminated;
    // Anything but success and the two stop codes counts as failed. A stopped node keeps its phase
    // too, since only success clears it.
    record_.result = outcome.exit_code == kExitOk ? "ok" : stopped ? "interrupted" : "failed";
    record_.exit_code = outcome.exit_code;
    record_.phase =
        outcome.exit_code == kExitOk ? std::nullopt : std::optional<std::string>(outcome.phase);
    record_.blocks = outcome.blocks;
    record_.retries = outcome.retries;
    record_.seconds = outcome.seconds;
    record_.rate = outcome.rate;
    record_.copies = outcome.copies;
    return append_locked(c_.record.file, record_line(record_));
}

}  // namespace kova::flash

// One board's record for the line's log: what was flashed where, by whom, with what
// outcome; one JSON object on one line, fields in a fixed order. docs/kova-flash.md
// lists them; the layout's version is the first field.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kova::flash {

// Grows when a field changes its meaning or goes, not when one is added.
constexpr int kRecordVersion = 1;

struct UsbIdentity {
    std::string vendor;   // four hex digits
    std::string product;  // four hex digits
    std::optional<std::string> serial;
};

struct BoardRecord {
    std::chrono::system_clock::time_point start, end;
    std::optional<std::string> station, operator_name, dut;
    std::optional<std::int32_t> port;   // nothing when --port's identity named none
    std::optional<std::string> device;  // /dev/ttyUSB0
    std::optional<UsbIdentity> usb;
    std::optional<std::string> path;  // the /dev/serial/by-path name
    std::uint16_t node = 0;
    std::string image_path;
    std::uint64_t image_size = 0;
    std::string image_sha256;
    std::optional<std::uint64_t> serial;  // the number written, with its place and format
    std::uint32_t serial_address = 0;
    std::string serial_format;
    std::string result;  // ok, failed, interrupted
    int exit_code = 0;
    std::optional<std::string> phase;  // the one that failed
    std::size_t blocks = 0;            // written
    unsigned retries = 0;
    unsigned copies = 0;
    double seconds = 0;
    double rate = 0;  // bytes/s of the write phase
};

// "2027-01-01T15:02:55.123Z"
std::string iso_utc(std::chrono::system_clock::time_point time);

// The record as one line, its newline included.
std::string record_line(const BoardRecord& record);

}  // namespace kova::flash

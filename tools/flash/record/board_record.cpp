#include "record/board_record.h"

#include <cstdio>
#include <ctime>

#include "common/format.h"
#include "kova.h"
#include "progress/json_line.h"

namespace kova::flash {
namespace {

JsonLine& add_text(JsonLine& line, std::string_view key, const std::optional<std::string>& text) {
    return text ? line.add(key, *text) : line.add_null(key);
}

}  // namespace

std::string iso_utc(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

std::string record_line(const BoardRecord& r) {
    JsonLine line;
    line.add("record", kRecordVersion).add("start", iso_utc(r.start)).add("end", iso_utc(r.end));
    add_text(line, "station", r.station);
    add_text(line, "operator", r.operator_name);
    add_text(line, "dut", r.dut);
    add_text(line, "port",
             r.port ? std::optional<std::string>("COM" + std::to_string(*r.port)) : std::nullopt);
    add_text(line, "device", r.device);
    if (r.usb) {
        JsonLine usb;
        usb.add("vendor", r.usb->vendor).add("product", r.usb->product);
        add_text(usb, "serial", r.usb->serial);
        line.add_object("usb", usb);
    } else {
        line.add_null("usb");
    }
    add_text(line, "path", r.path);
    line.add("node", r.node);
    line.add_object("image", JsonLine()
                                 .add("path", r.image_path)
                                 .add("size", r.image_size)
                                 .add("sha256", r.image_sha256));
    if (r.serial) {
        line.add_object("serial", JsonLine()
                                      .add("number", *r.serial)
                                      .add("address", common::hex_number(r.serial_address))
                                      .add("format", r.serial_format));
    } else {
        line.add_null("serial");
    }
    line.add("result", r.result).add("exit", r.exit_code);
    add_text(line, "phase", r.phase);
    line.add("blocks", r.blocks)
        .add("retries", r.retries)
        .add("copies", r.copies)
        .add("seconds", r.seconds)
        .add("rate", r.rate)
        .add("kova", KOVA_VERSION_STRING);
    return line.str() + "\n";
}

}  // namespace kova::flash

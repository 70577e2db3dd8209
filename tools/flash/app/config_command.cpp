// config get / config set: the adapter's configuration values, least significant
// byte first as the adapter keeps them.
#include <cstdio>
#include <iostream>
#include <string>

#include "app/commands.h"
#include "app/connection.h"
#include "app/interrupt.h"
#include "app/tool_error.h"
#include "cli/command_line.h"
#include "cli/config_names.h"
#include "kova.h"

namespace kova::flash {
namespace {

constexpr std::uint32_t kMaxValueBytes = 8;

struct Value {
    std::uint8_t bytes[kMaxValueBytes] = {};
    std::uint32_t length = 0;

    std::uint64_t number() const {
        std::uint64_t n = 0;
        for (std::uint32_t i = length; i-- > 0;) n = n << 8 | bytes[i];
        return n;
    }

    // The number as given (decimal, or hex when given so), then its bytes.
    std::string text(bool in_hex = false) const {
        std::string hex;
        char pair[4];
        for (std::uint32_t i = 0; i < length; ++i) {
            std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : " %02X", bytes[i]);
            hex += pair;
        }
        char number_text[24];
        std::snprintf(number_text, sizeof number_text, in_hex ? "0x%llX" : "%llu",
                      static_cast<unsigned long long>(number()));
        return std::string(number_text) + " (" + hex + ")";
    }
};

std::string id_text(std::uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(id));
    return text;
}

Value read_value(Adapter& adapter, std::uint32_t id, std::uint32_t timeout) {
    Value v;
    v.length = kMaxValueBytes;
    const std::int32_t code =
        adapter.call([&] { return GetConfigValue(id, v.bytes, &v.length, timeout); });
    if (code != KOVA_OK) {
        // The library refuses identifiers it knows no length for without asking.
        adapter.require_answer(timeout);
        throw ToolError(kExitUsage, "the adapter on " + adapter.name() +
                                        " answers, but gave no "
                                        "value for " +
                                        id_text(id) +
                                        ": the library knows no value of that identifier, or "
                                        "the adapter has none; check the identifier");
    }
    return v;
}

// Each identifier or run of them, its name where it has one, and its length.
int list_values() {
    for (const ConfigName& v : config_names()) {
        const std::string ids =
            v.first == v.last ? id_text(v.first) : id_text(v.first) + "-" + id_text(v.last);
        char row[96];
        std::snprintf(row, sizeof row, "%-19s  %-8s  %u byte%s", ids.c_str(),
                      v.name.empty() ? "-" : v.name.c_str(), v.length, v.length == 1 ? "" : "s");
        std::cout << row << "\n";
    }
    std::cout << std::flush;
    return kExitOk;
}

}  // namespace

int run(const ConfigCommand& command) {
    if (command.list) return list_values();
    catch_interrupt();
    Connection c = connect(command.link, library_lines(command.link));
    const std::uint32_t timeout = command.link.timeout;
    const Value old = read_value(*c.adapter, command.id, timeout);
    if (!command.value) {
        std::cout << id_text(command.id) << " = " << old.text() << std::endl;
        return kExitOk;
    }
    // The adapter takes as many bytes as the value holds: a wider number would lose its top.
    Value next;
    next.length = old.length;
    for (std::uint32_t i = 0; i < kMaxValueBytes; ++i)
        next.bytes[i] = static_cast<std::uint8_t>(*command.value >> (8 * i));
    if (next.number() != *command.value) {
        throw ToolError(kExitUsage, std::to_string(*command.value) + " does not fit the " +
                                        std::to_string(old.length) + " bytes of " +
                                        id_text(command.id) + "; give a smaller value");
    }
    const std::uint32_t length = kMaxValueBytes;
    const std::int32_t code =
        c.adapter->call([&] { return SetConfigValue(command.id, next.bytes, &length, timeout); });
    if (code != KOVA_OK) {
        throw ToolError(kExitAdapter, "the adapter on " + c.adapter->name() + " did not take " +
                                          id_text(command.id) + " (" + code_name(code) +
                                          "); check --port and --baud");
    }
    std::cout << id_text(command.id) << " = " << next.text(command.hex) << ", was "
              << old.text(command.hex) << std::endl;
    return kExitOk;
}

}  // namespace kova::flash

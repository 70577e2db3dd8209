// config get / config set: the adapter's configuration values, least significant
// byte first as the adapter keeps them.
#include <cstdio>
#include <iostream>
#include <string>

#include "app/commands.h"
#include "app/connection.h"
#include "app/interrupt.h"
#include "app/tool_error.h"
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

    std::string text() const {
        std::string hex;
        char pair[4];
        for (std::uint32_t i = 0; i < length; ++i) {
            std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : " %02X", bytes[i]);
            hex += pair;
        }
        return std::to_string(number()) + " (" + hex + ")";
    }
};

std::string id_text(std::uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%07X", static_cast<unsigned>(id));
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

}  // namespace

int run(const ConfigCommand& command) {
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
    std::cout << id_text(command.id) << " = " << next.text() << ", was " << old.text() << std::endl;
    return kExitOk;
}

}  // namespace kova::flash

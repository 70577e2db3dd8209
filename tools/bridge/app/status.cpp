/*
 * Formats one set of counters as text for people or as a JSON object for a program; neither
 * function keeps state.
 */
#include "app/status.h"

namespace kova::bridge {

std::string status_line(const Status& s) {
    return "kova-bridge: clients " + std::to_string(s.clients) + ", from bus " +
           std::to_string(s.from_bus) + ", to bus " + std::to_string(s.to_bus) + ", dropped " +
           std::to_string(s.dropped) + ", sends lost " + std::to_string(s.send_dropped) +
           ", refused " + std::to_string(s.refused);
}

// The state goes in unescaped, so it must hold no quote or backslash. The object ends in a
// newline, while status_line adds none.
std::string status_json(const Status& s, const char* state) {
    return std::string("{\"state\":\"") + state + "\",\"clients\":" + std::to_string(s.clients) +
           ",\"from_bus\":" + std::to_string(s.from_bus) +
           ",\"to_bus\":" + std::to_string(s.to_bus) + ",\"dropped\":" + std::to_string(s.dropped) +
           ",\"sends_lost\":" + std::to_string(s.send_dropped) +
           ",\"refused\":" + std::to_string(s.refused) + "}\n";
}

}  // namespace kova::bridge

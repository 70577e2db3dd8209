#include "kova_sim/faults.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace kova::sim {
namespace {

// Each returns whether text is a whole value of its type.
bool parse(const std::string& text, bool& on) {
    if (text != "0" && text != "1") return false;
    on = text == "1";
    return true;
}

bool parse(const std::string& text, std::uint32_t& count) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0 || value > std::numeric_limits<std::uint32_t>::max()) return false;
    count = static_cast<std::uint32_t>(value);
    return true;
}

bool parse(const std::string& text, double& probability) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(value >= 0.0 && value <= 1.0)) return false;
    probability = value;
    return true;
}

const char* wanted(bool) {
    return "0 or 1";
}
const char* wanted(std::uint32_t) {
    return "a whole number";
}
const char* wanted(double) {
    return "a probability from 0 to 1";
}

}  // namespace

std::string set_fault(Faults& faults, const std::string& name, const std::string& text) {
    std::string error = "no fault called " + name;
    for_each_fault(
        [&](FaultRow row, auto& live) {
            if (name != row.name) return;
            auto value = live.load();
            if (parse(text, value)) {
                live = value;
                error.clear();
            } else {
                error = name + " takes " + wanted(value) + ", not \"" + text + "\"";
            }
        },
        faults);
    return error;
}

}  // namespace kova::sim

/*
 * Turns a Win32 error code into one trimmed phrase. The buffer starts zeroed, so a failed lookup
 * leaves it empty and the number is given instead.
 */
#include "app/win32/system_reason.h"

namespace kova::flash {

std::string system_reason(DWORD error) {
    char text[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                   text, sizeof text, nullptr);
    std::string reason = text;
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == '.' || reason.back() == ' '))
        reason.pop_back();
    return reason.empty() ? "system error " + std::to_string(error) : reason;
}

}  // namespace kova::flash

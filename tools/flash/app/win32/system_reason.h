// The system's own words for a Win32 error code, as kova-flash puts them in its
// messages: without the trailing full stop and line end.
#pragma once

#include <windows.h>

#include <string>

namespace kova::flash {

// "system error N" where the system has no text for the code.
std::string system_reason(DWORD error);

}  // namespace kova::flash

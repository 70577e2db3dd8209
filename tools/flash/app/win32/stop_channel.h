// A gang's stop channel on Windows: a pipe from the parent to each child, whose
// inherited read end the parent names in the child's environment. Under Wine the
// console's Ctrl-Break reaches no child, and a parent that gets SIGTERM is gone at
// once; the pipe carries a stop either way, the latter as its end.
#pragma once

namespace kova::flash {

inline constexpr wchar_t kStopChannelVariable[] = L"KOVA_FLASH_STOP_CHANNEL";
inline constexpr char kStopInterrupt = 'C';
inline constexpr char kStopTerminate = 'T';

}  // namespace kova::flash

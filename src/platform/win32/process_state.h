// Whether the process is ending, as the loader told DllMain at detach. Shared by
// dllmain.cpp (linked into kova.dll only) and the thread code of the core.
#pragma once

namespace kova::platform::win32 {

void set_process_terminating(bool terminating);

}  // namespace kova::platform::win32

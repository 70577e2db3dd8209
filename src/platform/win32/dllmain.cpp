// The DLL entry point. The C runtime calls it before the static constructors at attach
// and before the static destructors at detach, so the link instance's teardown
// already knows whether the process is ending.
#include <windows.h>

#include "platform/win32/process_state.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(module);
    // A non-null reserved at detach means ExitProcess: every other thread is gone.
    if (reason == DLL_PROCESS_DETACH) {
        kova::platform::win32::set_process_terminating(reserved != nullptr);
    }
    return TRUE;
}

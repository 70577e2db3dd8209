/*
 * Gives the width of the visible console window, or 0 when standard output is no console.
 */
#include <windows.h>

#include "app/terminal.h"

namespace kova::flash {

unsigned terminal_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
    // Both edges are inclusive: columns 0 to 79 make 80.
    return static_cast<unsigned>(info.srWindow.Right - info.srWindow.Left + 1);
}

}  // namespace kova::flash

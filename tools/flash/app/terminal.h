// The width of the terminal on standard output, read again at each redraw, so that a
// resized window is followed: posix/ and win32/ each implement it.
#pragma once

namespace kova::flash {

// Columns of the terminal on standard output; 0 when it is none or does not say.
unsigned terminal_columns();

}  // namespace kova::flash

// Appends one line to a file that other processes append to at the same moment (a
// gang's boards, a station's slots): under an exclusive lock on the whole file, in
// one write, flushed to the disk before the lock goes, so that no line is ever torn
// or mixed with another and none is lost when the power goes right after.
#pragma once

#include <string>

namespace kova::flash {

// An empty string when the line is in the file; else the system's reason.
std::string append_locked(const std::string& path, const std::string& line);

}  // namespace kova::flash

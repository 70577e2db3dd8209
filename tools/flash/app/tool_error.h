// A failure that ends the command: the exit code and the one line for standard
// error, saying what failed and what to try.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kova::flash {

class ToolError : public std::runtime_error {
  public:
    ToolError(int exit_code, const std::string& line)
        : std::runtime_error(line), exit_code_(exit_code) {}
    int exit_code() const { return exit_code_; }

  private:
    int exit_code_;
};

// The library's result code by name and value, with what it means.
std::string code_name(std::int32_t code);

}  // namespace kova::flash

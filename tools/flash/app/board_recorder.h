// --record: one record per node a board was flashed with, or failed on, appended to
// the record file. The adapter's identity is looked up once, when its port is known.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "cli/commands.h"
#include "record/board_record.h"

namespace kova::flash {

// How a node's update ended, as its record tells it.
struct NodeOutcome {
    int exit_code = 0;
    std::string phase;  // the phase it failed in; ignored on success
    std::size_t blocks = 0;
    unsigned retries = 0;
    double seconds = 0;
    double rate = 0;
    unsigned copies = 0;  // copies of the node's replies the library told of
};

class BoardRecorder {
  public:
    // file_size and sha256: of the image file, as read. Throws ToolError (kExitUsage) when
    // the record file cannot be written: nothing has been sent then.
    BoardRecorder(const FlashCommand& command, std::uint64_t file_size, std::string sha256);

    bool on() const { return !c_.record.file.empty(); }
    void set_port(std::int32_t port);
    // A gang's board: its own number, where one is written.
    void set_serial(std::uint64_t number);
    void begin(std::uint16_t node,
               std::chrono::system_clock::time_point start = std::chrono::system_clock::now());
    // Appends the node's record; the system's reason when it did not go in, else empty.
    std::string write(const NodeOutcome& outcome);

  private:
    const FlashCommand& c_;
    BoardRecord record_;
};

}  // namespace kova::flash

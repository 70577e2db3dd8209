// kova-sim's --log: every frame on the virtual bus, the host's and the nodes', one
// candump log line each ("(1700000000.123456) COM1003 123#DEADBEEF"), in the order
// the frames end on the bus, time-stamped by the wall clock.
#pragma once

#include <cstdio>
#include <string>

#include "kova_sim/adapter.h"

namespace kova::sim {

class FrameLog {
  public:
    // Creates or truncates path and taps the adapter's bus; throws std::runtime_error
    // when the file cannot be opened.
    FrameLog(const std::string& path, VirtualAdapter& adapter);
    ~FrameLog();
    FrameLog(const FrameLog&) = delete;
    FrameLog& operator=(const FrameLog&) = delete;

    // Leaves the bus and writes out what is buffered; false if any line was lost (a
    // full disk, say).
    bool close();

  private:
    VirtualAdapter& adapter_;
    std::string port_;
    std::FILE* file_;
    bool failed_ = false;  // written by the tap, read after it is gone
};

}  // namespace kova::sim

// kova-sim's control channel: test hooks as text lines on a FIFO, for tests that run
// the host in another process (under Wine, for instance). One command a line:
//   record ID KIND    a record from the adapter to the host: ID and KIND in hex, Data
//                     bytes ID+0..ID+7, DataLen 8, Format 1
//   raw N             a packet around N payload bytes of 0x11 (16 is a record)
//   vanish            the adapter is unplugged: the host's line hangs up
//   frame ID#DATA     a frame on the bus as if from another node, in cansend syntax:
//                     123#DEADBEEF, 12345678#11.22, 123#R, 123#R4, 123# (no data)
//   fault NAME VALUE  switches the adapter's fault that --NAME sets (kova_sim/faults.h):
//                     fault corrupt 0.01, fault config-silent 1, fault copies 0
// Unknown lines are reported on stderr and ignored.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "kova_sim/adapter.h"

namespace kova::sim {

// Does one line; returns what was wrong with it, or nothing when it was done.
std::string run_control_line(VirtualAdapter& adapter, const std::string& line);

class ControlChannel {
  public:
    // Opens the FIFO at path read-write, so that it never blocks nor ends for want of
    // a writer; throws std::runtime_error when it cannot.
    ControlChannel(const std::string& path, VirtualAdapter& adapter);
    ~ControlChannel();
    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;

  private:
    void serve();
    void run(const std::string& line);

    VirtualAdapter& adapter_;
    int fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace kova::sim

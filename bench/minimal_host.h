// The floor for a host on a pseudo-terminal: no library, no reader thread. It writes
// each packet with one write() and waits for each reply with plain blocking reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kova.h"
#include "serial/framing.h"

namespace kova::bench {

class MinimalHost {
  public:
    explicit MinimalHost(const std::string& device);  // throws std::runtime_error
    ~MinimalHost();
    MinimalHost(const MinimalHost&) = delete;
    MinimalHost& operator=(const MinimalHost&) = delete;

    void send(const CANMessage& record);
    // True for ReplyOk from node, false for ReplyFail or nothing within two seconds.
    bool await_reply(std::uint16_t node);
    // One block: WriteInfo, its reply, the data frames, the verdict.
    bool write_block(std::uint16_t node, const std::vector<CANMessage>& records);

  private:
    int fd_ = -1;
    kova::serial::DecoderState decoder_;
    std::vector<std::uint8_t> receive_ = std::vector<std::uint8_t>(kova::serial::kBufferSize);
};

}  // namespace kova::bench

// kova-sim in a process of its own, beside this program's binary: a host's CPU time can
// then be measured as this process's alone. The port it names is ready on return.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kova::bench {

class SimProcess {
  public:
    explicit SimProcess(const std::vector<std::string>& args);  // throws std::runtime_error
    ~SimProcess();                                              // SIGTERM, then waits
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    std::int32_t port() const { return port_; }
    const std::string& device() const { return device_; }

  private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::int32_t port_ = 0;
    std::string device_;
};

}  // namespace kova::bench

// A pseudo-terminal pair. The sim serves on the master; the host opens the slave.
// One slave descriptor stays open and raw, so the master never sees a hang-up
// between the host's opens.
#pragma once

#include <cstdint>
#include <string>

namespace kova::sim {

class Pty {
  public:
    Pty();  // throws std::system_error when no pseudo-terminal can be had
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int master() const { return master_; }  // non-blocking; -1 once hung up
    // Closes the master: the slave side sees a hang-up, as a line whose adapter is gone.
    void hang_up();
    const std::string& device_path() const { return path_; }
    std::int32_t port_number() const { return port_; }  // by the Linux port rule
    // The line speed that the host last set on the slave side, 0 if unknown.
    std::uint32_t line_speed() const;

  private:
    int master_ = -1;
    int slave_ = -1;
    std::int32_t port_ = 0;
    std::string path_;
};

}  // namespace kova::sim

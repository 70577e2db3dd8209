#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/record_append.h"

namespace kova::flash {

std::string append_locked(const std::string& path, const std::string& line) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return std::strerror(errno);
    std::string problem;
    int rc;
    while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc != 0) problem = std::strerror(errno);
    if (problem.empty()) {
        ssize_t n;
        while ((n = write(fd, line.data(), line.size())) < 0 && errno == EINTR) {
        }
        if (n < 0) {
            problem = std::strerror(errno);
        } else if (static_cast<std::size_t>(n) != line.size()) {
            problem = "only part of the line went out (is the disk full?)";
        } else if (fsync(fd) != 0) {
            problem = std::strerror(errno);
        }
    }
    close(fd);  // the lock goes with the descriptor
    return problem;
}

}  // namespace kova::flash

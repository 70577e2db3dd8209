#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/record_append.h"

namespace kova::flash {

namespace {

constexpr const char* kNotRegular = "not a regular file: records go into a file of their own";

}  // namespace

std::string append_locked(const std::string& path, const std::string& line) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return kNotRegular;
    // Not blocking: a FIFO without a reader would hold the open for good.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) return std::strerror(errno);
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return kNotRegular;
    }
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

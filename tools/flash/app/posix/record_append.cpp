#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "app/record_append.h"

namespace kova::flash {
namespace {

constexpr const char* kNotRegular = "not a regular file: records go into a file of their own";

// Writers hold the lock for one write and a flush; one that holds it far longer is not
// another flasher, and is not waited for without end.
constexpr auto kLockWait = std::chrono::seconds(20);
constexpr auto kLockPoll = std::chrono::milliseconds(5);

std::string take_lock(int fd) {
    const auto give_up = std::chrono::steady_clock::now() + kLockWait;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) return std::strerror(errno);
        if (std::chrono::steady_clock::now() >= give_up) {
            return "another program has held the file locked for " +
                   std::to_string(kLockWait.count()) + " s";
        }
        std::this_thread::sleep_for(kLockPoll);
    }
    return {};
}

// The line whole or not at all: a short write is cut off again, so the file never
// ends in a torn line. The lock keeps the end where it was meanwhile.
std::string write_whole(int fd, const std::string& line) {
    struct stat before {};
    if (fstat(fd, &before) != 0) return std::strerror(errno);
    ssize_t n;
    while ((n = write(fd, line.data(), line.size())) < 0 && errno == EINTR) {
    }
    std::string problem;
    if (n < 0) {
        problem = std::strerror(errno);
    } else if (static_cast<std::size_t>(n) != line.size()) {
        problem = "only part of the line went out (is the disk full?)";
    } else if (fsync(fd) != 0) {
        problem = std::strerror(errno);
    }
    if (!problem.empty() && n > 0 && ftruncate(fd, before.st_size) != 0) {
        problem += "; the part written could not be cut off again";
    }
    return problem;
}

}  // namespace

std::string append_locked(const std::string& path, const std::string& line) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return kNotRegular;
    // Not blocking: a FIFO without a reader would hold the open for good.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) return std::strerror(errno);
    std::string problem;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) problem = kNotRegular;
    if (problem.empty()) problem = take_lock(fd);
    if (problem.empty()) problem = write_whole(fd, line);
    close(fd);  // the lock goes with the descriptor
    return problem;
}

}  // namespace kova::flash

// What a Linux test reads of the state its process leaves: how many threads it runs,
// and whether a terminal device is held in exclusive mode.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace kova::test {

inline int thread_count() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// TIOCEXCL's flag as another opener of the device finds it; -1 where it cannot open it.
inline int exclusive_flag(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    int flag = -1;
    if (fd >= 0) ::ioctl(fd, TIOCGEXCL, &flag);
    ::close(fd);
    return flag;
}

}  // namespace kova::test

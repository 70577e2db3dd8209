// Children of this program by posix_spawn, each in a process group of its own, so
// that a Ctrl-C at the terminal reaches the parent alone and is passed on once.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/system.h"
#include "app/tool_error.h"
#include "cli/command_line.h"

extern char** environ;

namespace kova::flash {
namespace {

std::string read_some(int fd) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) return std::string(buffer, static_cast<std::size_t>(n));
        if (n < 0 && errno == EINTR) continue;
        return {};
    }
}

class PosixChild final : public ChildProcess {
  public:
    explicit PosixChild(const std::vector<std::string>& args) {
        int out[2] = {-1, -1};
        int err[2] = {-1, -1};
        if (pipe(out) != 0 || pipe(err) != 0) fail("no pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        for (const int fd : {out[0], out[1], err[0], err[1]}) {
            posix_spawn_file_actions_addclose(&actions, fd);
        }
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        std::vector<std::string> all = {"/proc/self/exe"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
        if (rc != 0) {
            pid_ = -1;
            fail(std::strerror(rc));
        }
    }

    ~PosixChild() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        close(err_);
    }

    std::string read_output() override { return read_some(out_); }
    std::string read_error() override { return read_some(err_); }

    void stop(bool terminate) override {
        if (pid_ > 0) kill(pid_, terminate ? SIGTERM : SIGINT);
    }

    void end_now() override {
        if (pid_ > 0) kill(pid_, SIGKILL);
    }

    int wait() override {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    [[noreturn]] static void fail(const std::string& why) {
        throw ToolError(kExitFailed, "cannot start a flasher for the next port: " + why);
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
};

}  // namespace

std::unique_ptr<ChildProcess> start_child(const std::vector<std::string>& args) {
    return std::make_unique<PosixChild>(args);
}

}  // namespace kova::flash

// Runs kova-flash as a child process, as a user or a line controller would, with
// its standard output and error caught. Every wait is bounded; a child that
// outlives its bound is killed, so a test never hangs.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace kova::test {

class ToolProcess {
  public:
    explicit ToolProcess(const std::vector<std::string>& args) {
        int out[2];
        int err[2];
        if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("no pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        out_fd_ = out[0];
        err_fd_ = err[0];
        if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    }

    ~ToolProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_fd_);
        close(err_fd_);
    }
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    // Reads output until out or err holds text, or timeout_ms has passed; true when it does.
    bool wait_for_output(const std::string& text, int timeout_ms) {
        return wait_for(out_, text, timeout_ms);
    }
    bool wait_for_error(const std::string& text, int timeout_ms) {
        return wait_for(err_, text, timeout_ms);
    }

    // Reads until the child has ended (killing it after timeout_ms); its exit code,
    // or -1 when it was killed or died of a signal.
    int finish(int timeout_ms) {
        const auto end = deadline(timeout_ms);
        while (pump(end)) {
        }
        if (std::chrono::steady_clock::now() >= end) kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void signal(int number) { kill(pid_, number); }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

  private:
    using TimePoint = std::chrono::steady_clock::time_point;

    static TimePoint deadline(int timeout_ms) {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    }

    bool wait_for(const std::string& stream, const std::string& text, int timeout_ms) {
        const auto end = deadline(timeout_ms);
        while (stream.find(text) == std::string::npos) {
            if (!pump(end)) return false;
        }
        return true;
    }

    // Takes what is there on either pipe; false once both are closed or time is up.
    bool pump(TimePoint end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || (out_closed_ && err_closed_)) return false;
        pollfd fds[2] = {{out_closed_ ? -1 : out_fd_, POLLIN, 0},
                         {err_closed_ ? -1 : err_fd_, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left)) <= 0) return true;
        take(fds[0], out_fd_, out_, out_closed_);
        take(fds[1], err_fd_, err_, err_closed_);
        return true;
    }

    static void take(const pollfd& p, int fd, std::string& into, bool& closed) {
        if ((p.revents & (POLLIN | POLLHUP)) == 0) return;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
        } else {
            closed = true;
        }
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    bool out_closed_ = false;
    bool err_closed_ = false;
    std::string out_;
    std::string err_;
};

struct ToolRun {
    int exit_code;
    std::string out;
    std::string err;
};

inline ToolRun run_tool(const std::vector<std::string>& args, int timeout_ms = 120000) {
    ToolProcess p(args);
    const int code = p.finish(timeout_ms);
    return {code, p.out(), p.err()};
}

// kova-sim as a child process, one node at address 1 unless options say otherwise;
// its flash dumps go to a directory of its own, read back once it has stopped.
class SimProcess {
  public:
    SimProcess(const std::string& binary, const std::string& dir, std::vector<std::string> options)
        : dir_(dir), process_(args(binary, dir, std::move(options))) {
        if (!process_.wait_for_output("\n", 10000)) throw std::runtime_error("kova-sim is silent");
        // "kova-sim: COM1003 /dev/pts/3"
        const std::string& line = process_.out();
        const std::size_t com = line.find("COM");
        const std::size_t space = line.find(' ', com);
        port_ = line.substr(com, space - com);
        device_ = line.substr(space + 1, line.find('\n') - space - 1);
    }

    const std::string& port() const { return port_; }
    const std::string& device() const { return device_; }

    // Stops it as a user would and returns its counters.
    std::string stop() {
        process_.signal(SIGINT);
        process_.finish(10000);
        return process_.out();
    }
    void kill_now() { process_.signal(SIGKILL); }

    std::vector<std::uint8_t> dump(int node = 1) const {
        std::vector<std::uint8_t> bytes;
        FILE* f = std::fopen((dir_ + "/node-" + std::to_string(node) + ".bin").c_str(), "rb");
        if (!f) return bytes;
        for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<std::uint8_t>(c));
        std::fclose(f);
        return bytes;
    }

  private:
    static std::vector<std::string> args(const std::string& binary, const std::string& dir,
                                         std::vector<std::string> options) {
        std::vector<std::string> all = {binary, "--dump", dir};
        if (std::find(options.begin(), options.end(), "--node") == options.end()) {
            all.insert(all.end(), {"--node", "1"});
        }
        all.insert(all.end(), options.begin(), options.end());
        return all;
    }

    std::string dir_;
    ToolProcess process_;
    std::string port_, device_;
};

}  // namespace kova::test

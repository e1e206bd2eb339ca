// Test support: the one way tests start a program in a child process. It runs with this process's
// environment plus changes, its standard output and error captured (or left to ours, sent to
// /dev/null, or into a pipe nobody reads), optionally traced as under a debugger or with a limit on
// the size of the files it writes. Wait collects
// what it wrote and how it ended; a child that outlives the time limit is killed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace testsupport {

struct ChildResult {
    std::string out;
    std::string err;
    bool exited = false;  // ended through exit() or _exit(): status is its status
    int status = -1;
    int signal = 0;  // the signal that killed it, when it did not exit
    bool timedOut = false;
};

enum class ChildStream {
    kCapture,  // read into ChildResult
    kInherit,  // this process's own stream
    kNull,     // /dev/null
    kNoReader  // a pipe whose reader is gone: writing raises SIGPIPE
};

struct ChildOptions {
    // Changes to this process's environment; an empty value removes the variable.
    std::map<std::string, std::string> environment;
    ChildStream out = ChildStream::kCapture;
    ChildStream err = ChildStream::kCapture;
    // Traced as under a debugger: stops are continued, each signal passed on, the exec's trap not.
    bool traced = false;
    // Largest file the child (and what it starts) may write, as a full disk would stop it: writes
    // past it fail with EFBIG instead of raising SIGXFSZ. 0: no limit of ours.
    rlim_t fileSizeLimit = 0;
    // Largest address space of the child (and what it starts), as a small machine would give:
    // allocations past it fail. 0: no limit of ours. AddressSanitizer cannot run under one.
    rlim_t addressSpaceLimit = 0;
};

// Options with only the environment changed.
inline ChildOptions WithEnvironment(std::map<std::string, std::string> changes) {
    ChildOptions options;
    options.environment = std::move(changes);
    return options;
}

class ChildProcess {
public:
    // arguments[0] is the program's path. Throws when the child cannot be started.
    explicit ChildProcess(const std::vector<std::string>& arguments, const ChildOptions& options = {})
        : traced_(options.traced) {
        std::vector<std::string> args = arguments, env = Environment(options.environment);
        std::vector<char*> argv, envp;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        // Every descriptor is made before fork: the child may only call async-signal-safe functions.
        const int outFd = Prepare(options.out, &fds_[0]);
        const int errFd = Prepare(options.err, &fds_[1]);
        const rlimit fileSize{options.fileSizeLimit, options.fileSizeLimit};
        const rlimit addressSpace{options.addressSpaceLimit, options.addressSpaceLimit};
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            if (outFd >= 0) ::dup2(outFd, STDOUT_FILENO);
            if (errFd >= 0) ::dup2(errFd, STDERR_FILENO);
            // As a shell starts a foreground program, whatever the test runner ignores.
            struct sigaction standard {};
            standard.sa_handler = SIG_DFL;
            for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::sigaction(s, &standard, nullptr);
            if (traced_) ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
            if (options.fileSizeLimit > 0) {
                struct sigaction ignore {};
                ignore.sa_handler = SIG_IGN;
                ::sigaction(SIGXFSZ, &ignore, nullptr);
                ::setrlimit(RLIMIT_FSIZE, &fileSize);
            }
            if (options.addressSpaceLimit > 0) ::setrlimit(RLIMIT_AS, &addressSpace);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        for (const int fd : {outFd, errFd}) {
            if (fd >= 0) ::close(fd);
        }
    }

    ~ChildProcess() {
        if (!reaped_) {
            Signal(SIGKILL);
            Reap(true);
        }
        for (const int fd : fds_) {
            if (fd >= 0) ::close(fd);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Whether the child has not ended yet.
    bool Running() {
        if (!reaped_) Reap(false);
        return !reaped_;
    }

    void Signal(int signal) const {
        if (!reaped_) ::kill(pid_, signal);
    }

    // Captured standard output until it holds text (or the output ends, or the limit passes).
    const std::string& OutputUntil(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        Pump(std::chrono::steady_clock::now() + limit, &text);
        return result_.out;
    }

    // Collects the captured streams to their end and waits for the child to end.
    ChildResult Wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        if (!Pump(std::chrono::steady_clock::now() + limit, nullptr)) {
            result_.timedOut = true;
            Signal(SIGKILL);
        }
        Reap(true);
        return result_;
    }

    // This process's environment with changes made (an empty value removes the variable).
    static std::vector<std::string> Environment(const std::map<std::string, std::string>& changes) {
        std::vector<std::string> result;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            if (changes.count(text.substr(0, text.find('='))) == 0) result.push_back(text);
        }
        for (const auto& [name, value] : changes) {
            if (!value.empty()) result.push_back(name + "=" + value);
        }
        return result;
    }

private:
    // The descriptor the child gets for a stream (-1: ours); *captured is our end when captured.
    static int Prepare(ChildStream stream, int* captured) {
        if (stream == ChildStream::kInherit) return -1;
        if (stream == ChildStream::kNull) {
            const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (fd < 0) throw std::runtime_error("cannot open /dev/null");
            return fd;
        }
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        if (stream == ChildStream::kNoReader) {
            ::close(pipe[0]);
        } else {
            *captured = pipe[0];
        }
        return pipe[1];
    }

    // Reads the captured streams until they end and the child has ended (or stdout holds *until);
    // false when the deadline passed first. A traced child is continued whenever it stops.
    bool Pump(std::chrono::steady_clock::time_point deadline, const std::string* until) {
        std::string* sinks[2] = {&result_.out, &result_.err};
        const auto found = [&] { return until != nullptr && result_.out.find(*until) != std::string::npos; };
        while (!found()) {
            const bool reading = fds_[0] >= 0 || fds_[1] >= 0;
            if (traced_ || !reading) Reap(false);
            if (!reading && reaped_) return until == nullptr;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            // Untraced, the streams end with the child; otherwise look at the child again soon.
            const int wait = reading && !traced_ ? static_cast<int>(left.count()) : std::min<int>(static_cast<int>(left.count()), 10);
            pollfd polled[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
            if (::poll(polled, 2, wait) < 0 && errno != EINTR) throw std::runtime_error("poll failed");
            for (int i = 0; i < 2; ++i) {
                if (fds_[i] < 0 || (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                char chunk[4096];
                const ssize_t n = ::read(fds_[i], chunk, sizeof chunk);
                if (n > 0) {
                    sinks[i]->append(chunk, static_cast<size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    ::close(fds_[i]);
                    fds_[i] = -1;
                }
            }
        }
        return true;
    }

    // Takes the child's end into the result (blocking when block); a traced child's stops are
    // continued on the way.
    void Reap(bool block) {
        while (!reaped_) {
            int status = 0;
            const pid_t got = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
            if (got < 0 && errno == EINTR) continue;
            if (got == 0) return;
            if (got < 0) throw std::runtime_error("waitpid failed");
            if (WIFSTOPPED(status)) {
                const int pass = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
                ::ptrace(PTRACE_CONT, pid_, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(pass)));
                continue;
            }
            reaped_ = true;
            result_.exited = WIFEXITED(status);
            result_.status = result_.exited ? WEXITSTATUS(status) : -1;
            result_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        }
    }

    bool traced_;
    pid_t pid_ = -1;
    int fds_[2] = {-1, -1};  // our ends of the captured standard output and error
    bool reaped_ = false;
    ChildResult result_;
};

// Runs the program to its end: arguments[0] is its path.
inline ChildResult RunChild(const std::vector<std::string>& arguments, const ChildOptions& options = {},
                            std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return ChildProcess(arguments, options).Wait(limit);
}

}  // namespace testsupport

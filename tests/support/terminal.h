// Test support: runs a program with its standard input, output and error on a new pseudo-terminal,
// as a person at a terminal would start it, and collects what it wrote there (line breaks as the
// terminal gives them, "\r\n"). A child that outlives the time limit is killed. With outputToPipe
// its standard output is a pipe instead (ChildResult::out) and the terminal is in ChildResult::err,
// as in "texkiln ... > log.txt" typed at a terminal.
#pragma once

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace testsupport {

inline ChildResult RunOnTerminal(const std::vector<std::string>& arguments,
                                 const std::map<std::string, std::string>& changes, std::chrono::seconds limit,
                                 bool outputToPipe = false) {
    std::vector<std::string> args = arguments, env = ChildProcess::Environment(changes);
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int output[2] = {-1, -1};
    if (outputToPipe && ::pipe(output) != 0) throw std::runtime_error("pipe failed");
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0) throw std::runtime_error("forkpty failed");
    if (pid == 0) {
        if (outputToPipe) {
            ::dup2(output[1], STDOUT_FILENO);
            ::close(output[0]);
            ::close(output[1]);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (outputToPipe) ::close(output[1]);
    ChildResult result;
    std::string& onTerminal = outputToPipe ? result.err : result.out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool terminalOpen = true, pipeOpen = outputToPipe;
    while (terminalOpen || pipeOpen) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p[2] = {{terminalOpen ? terminal : -1, POLLIN, 0}, {pipeOpen ? output[0] : -1, POLLIN, 0}};
        if (::poll(p, 2, static_cast<int>(left.count())) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (p[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            // EIO once the child and its descendants closed the terminal
            if (n <= 0) (i == 0 ? terminalOpen : pipeOpen) = false;
            else (i == 0 ? onTerminal : result.out).append(buffer, static_cast<size_t>(n));
        }
    }
    if (outputToPipe) ::close(output[0]);
    ::close(terminal);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exited = WIFEXITED(status);
    result.status = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

}  // namespace testsupport

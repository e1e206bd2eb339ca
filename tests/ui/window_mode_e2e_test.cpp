// The built program started without arguments: window mode, which needs a display to look at.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

struct Outcome {
    int exitStatus = -1;  // -1: killed or crashed
    bool timedOut = false;
    std::string out, err;
};

// Runs texkiln with args, its environment changed as given ("NAME" alone unsets it, "NAME=value"
// sets it); kills it when it has not ended within the time limit.
Outcome RunTexkiln(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
        for (const std::string& change : environment) {
            size_t equals = change.find('=');
            if (equals == std::string::npos) unsetenv(change.c_str());
            else setenv(change.substr(0, equals).c_str(), change.substr(equals + 1).c_str(), 1);
        }
        std::vector<std::string> copies = args;
        std::string exe = TEXKILN_EXE;
        std::vector<char*> argv{exe.data()};
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    Outcome outcome;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    int open = 2;
    while (open > 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            outcome.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, 100) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
    return outcome;
}

TEST(WindowModeProgram, WithoutADisplayItSaysSoAndEnds) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> environment;
    };
    // name, arguments, environment changes
    const Case cases[] = {
        {"no display at all", {}, {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}},
        {"blank arguments, no display", {" ", "\t"}, {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}},
        {"offscreen platform", {}, {"QT_QPA_PLATFORM=offscreen", "DISPLAY=:0"}},
        {"minimal platform with options", {}, {"QT_QPA_PLATFORM=minimal:enable_fonts", "DISPLAY=:0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome = RunTexkiln(c.args, c.environment);
        EXPECT_FALSE(outcome.timedOut);
        EXPECT_EQ(outcome.exitStatus, 0);
        EXPECT_EQ(outcome.out, "Hello, World.\n");
        EXPECT_NE(outcome.err.find("No display to show the window on"), std::string::npos) << outcome.err;
    }
}

}  // namespace

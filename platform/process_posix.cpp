/*
 * Starts child processes with their channels, watches for their end, and answers questions about
 * this process. SpawnChild makes a socket pair and an output pipe, hands the child its ends at the
 * numbers it expects, and fills Child with ours. ChildEnded or WaitForChild then reaps the child,
 * and DecodeEnd and DescribeSignal turn its wait status into something readable. RunSignalsBlocked
 * works on the calling thread alone: its constructor saves the signal mask and its destructor
 * restores it.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "platform/descriptors.h"

extern char** environ;

namespace platform {

static_assert(std::is_same_v<pid_t, int>);

namespace {

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

}  // namespace

bool SpawnChild(const ChildSpawn& spec, Child* child) {
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
    int ourSocket = ends[0], theirSocket = ends[1];
    int output[2] = {-1, -1};
    bool prepared = ::pipe2(output, O_CLOEXEC) == 0;
    if (prepared) {
        ::fcntl(output[0], F_SETFL, O_NONBLOCK);
        // Room for a whole crash report, so a dying child never waits for us to read.
        ::fcntl(output[0], F_SETPIPE_SZ, 1 << 20);
    }
    // Above the numbers they move to, so no move overwrites another's source.
    std::vector<std::pair<int, int>> moves = {{output[1], spec.outputFd}, {theirSocket, spec.socketFd}};
    moves.insert(moves.end(), spec.passed.begin(), spec.passed.end());
    for (auto& move : moves) {
        // After the first failure prepared is false and the remaining entries become -1, so moves
        // keeps none of the caller's own descriptors and the closing loop below leaves those
        // alone.
        move.first = prepared ? DuplicateDescriptor(move.first, 10) : -1;
        prepared = prepared && move.first >= 0;
    }
    CloseDescriptor(&theirSocket);
    CloseDescriptor(&output[1]);

    pid_t pid = -1;
    if (prepared) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // dup2 leaves the new number without close-on-exec, which is how these descriptors survive
        // into the program.
        for (const auto& move : moves) posix_spawn_file_actions_adddup2(&actions, move.first, move.second);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (const int s : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        std::vector<std::string> environment = spec.environment;
        std::vector<char*> envp;
        // The pointers go into the local copy, which has to stay unchanged until posix_spawn
        // returns; the null after them ends the list.
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string name = spec.name;
        char* argv[] = {name.data(), nullptr};
        if (::posix_spawn(&pid, spec.program.c_str(), &actions, &attributes, argv, envp.data()) != 0) pid = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    // Our copies of the child's ends must go: while one is open here, the output pipe would never
    // report end of file.
    for (auto& move : moves) CloseDescriptor(&move.first);
    if (pid < 0) {
        CloseDescriptor(&ourSocket);
        CloseDescriptor(&output[0]);
        return false;
    }
    child->pid = pid;
    child->socket = ourSocket;
    child->output = output[0];
    child->endFd = OpenPidFd(pid);
    return true;
}

int WaitForChild(int pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

bool ChildEnded(int pid, int* status) {
    const pid_t got = ::waitpid(pid, status, WNOHANG);
    // Zero means still running, and an interrupted call counts as that too. Once an ended child
    // has been reported it is reaped and its pid may be reused, so it must not be waited for or
    // signalled again.
    return got != 0 && !(got < 0 && errno == EINTR);
}

void KillChild(int pid) { ::kill(pid, SIGKILL); }

void TerminateChild(int pid) { ::kill(pid, SIGTERM); }

ChildEnd DecodeEnd(int waitStatus) {
    ChildEnd end;
    // A wait status of 9 gives signal 9; one of 256 gives exit status 1.
    if (WIFSIGNALED(waitStatus)) {
        end.signal = WTERMSIG(waitStatus);
    } else if (WIFEXITED(waitStatus)) {
        end.exitStatus = WEXITSTATUS(waitStatus);
    }
    return end;
}

bool IsSignalNumber(int n) { return n > 0 && n < NSIG; }

std::string DescribeSignal(int signal) {
    // The abbreviation comes without its prefix: 15 gives "TERM" and so "SIGTERM (Terminated)".
    const char* name = ::sigabbrev_np(signal);
    const char* description = ::sigdescr_np(signal);
    std::string text = name ? std::string("SIG") + name : "signal " + std::to_string(signal);
    if (description) text += std::string(" (") + description + ")";
    return text;
}

int ProcessId() { return ::getpid(); }

int ParentProcessId() { return ::getppid(); }

std::vector<std::string> Environment() {
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) environment.emplace_back(*entry);
    return environment;
}

void UnsetEnvironmentVariable(const char* name) { ::unsetenv(name); }

void TerminateWithParent() { ::prctl(PR_SET_PDEATHSIG, SIGTERM); }

int ProcessorCount() {
    cpu_set_t cores;
    if (::sched_getaffinity(0, sizeof cores, &cores) == 0) {
        const int count = CPU_COUNT(&cores);
        if (count > 0) return count;
    }
    // sched_getaffinity fails where the kernel's mask is larger than cpu_set_t; the count of
    // processors in operation then stands in.
    return std::max(::get_nprocs(), 1);
}

uint64_t OpenFileLimit() {
    rlimit files{};
    // This is the soft limit, the one the kernel enforces.
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return 0;
    return static_cast<uint64_t>(files.rlim_cur);
}

// before_ in the header is raw bytes, so its size and alignment are checked here against the real
// sigset_t.
static_assert(sizeof(sigset_t) <= 128 && alignof(sigset_t) <= 8);

RunSignalsBlocked::RunSignalsBlocked() {
    sigset_t signals, before;
    sigemptyset(&signals);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2}) {
        sigaddset(&signals, s);
    }
    ::pthread_sigmask(SIG_BLOCK, &signals, &before);
    std::memcpy(before_, &before, sizeof before);
}

RunSignalsBlocked::~RunSignalsBlocked() {
    sigset_t before;
    std::memcpy(&before, before_, sizeof before);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}


}  // namespace platform

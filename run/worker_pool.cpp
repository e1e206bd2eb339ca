#include "run/worker_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "texfile/output_path.h"
#include "texfile/staged_file.h"
#include "log/log.h"
#include "run/report_message.h"
#include "run/worker_protocol.h"
#include "platform/interrupt.h"
#include "platform/platform.h"

extern char** environ;

namespace {

using namespace worker_protocol;
using Clock = std::chrono::steady_clock;

constexpr const char* kReportStart = "<< Exception Start >>\n";
// Workers in a row that may die before they are ready before the pool gives up on starting more.
constexpr int kStartAttempts = 3;

void CloseFd(int* fd) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
}

// A copy of the rules file in memory, sealed, so a worker started late reads what the run read.
// Falls back to the file itself when a copy cannot be made; -1 when it cannot be opened at all.
int SnapshotRules(const std::string& rulesPath) {
    const int file = ::open(rulesPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return -1;
    const int copy = ::memfd_create("texkiln-rules", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (copy < 0) return file;
    char buffer[65536];
    bool copied = true;
    for (;;) {
        const ssize_t n = ::read(file, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) copied = false;
        if (n <= 0) break;
        for (ssize_t at = 0; copied && at < n;) {
            const ssize_t w = ::write(copy, buffer + at, static_cast<size_t>(n - at));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) copied = false;
            at += std::max<ssize_t>(w, 0);
        }
        if (!copied) break;
    }
    if (!copied) {
        ::close(copy);
        return file;
    }
    ::close(file);
    ::fcntl(copy, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL);
    return copy;
}

// What the worker wrote to its standard output since the last read; the pipe never blocks.
void DrainOutput(int fd, std::string* into) {
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        into->append(buffer, static_cast<size_t>(n));
    }
}

void AddLine(std::vector<LogPiece>* log, LogColour colour, const char* format, const char* value) {
    ImageLog line;
    line.Log(colour, format, value);
    for (LogPiece& piece : line.Take()) log->push_back(std::move(piece));
}

// Removes the temporary files of an image that a dead worker was writing: its texture's, its DDS
// copy's and its previews'.
void RemoveTemporaryTextures(const std::string& outputPath) {
    const std::string textureName = FileNameOf(outputPath);
    RemoveStagedLeftovers(platform::FolderOf(outputPath),
                          [&](const std::string& target) { return TextureOfOutputFile(target) == textureName; });
}

std::vector<std::string> WorkerEnvironment() {
    const std::string channel = std::string(kWorkerChannelVariable) + "=";
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        if (text.starts_with(channel) || text.starts_with("QT_QPA_PLATFORM=")) continue;
        environment.emplace_back(text);
    }
    environment.push_back(channel + std::to_string(::getpid()));
    // A worker's crash report goes to the run; it never opens a dialog of its own.
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    return environment;
}

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

}  // namespace

std::string DescribeWorkerEnd(int waitStatus) {
    int signalNumber = 0;
    if (WIFSIGNALED(waitStatus)) {
        signalNumber = WTERMSIG(waitStatus);
    } else if (WIFEXITED(waitStatus)) {
        const int status = WEXITSTATUS(waitStatus);
        // The crash reporter ends a process that showed no dialog with 128 + the signal.
        if (status > 128 && status < 128 + NSIG) {
            signalNumber = status - 128;
        } else if (status != 0) {
            return "exit status " + std::to_string(status);
        }
    }
    if (signalNumber == 0) return {};
    const char* name = ::sigabbrev_np(signalNumber);
    const char* description = ::sigdescr_np(signalNumber);
    std::string text = name ? std::string("SIG") + name : "signal " + std::to_string(signalNumber);
    if (description) text += std::string(" (") + description + ")";
    return text;
}

struct WorkerPool::Worker {
    pid_t pid = -1;
    int socket = -1;  // the run's end
    int output = -1;  // read end of the worker's standard output
    int pidFd = -1;   // readable once the worker has ended; -1 where the system has none
    bool ready = false;
    bool busy = false;
    bool overdue = false;
    bool dead = false;
    ImageTask task;
    std::vector<LogPiece> log;  // the pieces of the image it treats
    std::string printed;        // its standard output since the image began
    Clock::time_point deadline;

    ~Worker() {
        for (int* fd : {&socket, &output, &pidFd}) CloseFd(fd);
    }
};

WorkerPool::WorkerPool(const std::string& program, const std::string& rulesPath, int jobs, int imageTimeoutSeconds)
    : program_(program), jobs_(std::max(jobs, 1)), imageTimeoutSeconds_(std::max(imageTimeoutSeconds, 0)) {
    rulesFd_ = SnapshotRules(rulesPath);
    broken_ = rulesFd_ < 0;
}

WorkerPool::~WorkerPool() {
    // Closing the socket tells a worker the run is over.
    for (auto& worker : workers_) {
        if (worker->busy) {
            ::kill(worker->pid, SIGKILL);
            RemoveTemporaryTextures(worker->task.outputPath);
        }
        CloseFd(&worker->socket);
    }
    for (auto& worker : retired_) workers_.push_back(std::move(worker));
    retired_.clear();
    for (auto& worker : workers_) {
        int status = 0;
        while (::waitpid(worker->pid, &status, 0) < 0 && errno == EINTR) {
        }
        const std::string end = DescribeWorkerEnd(status);
        if (!worker->busy && !end.empty()) std::fprintf(stderr, "texkiln: a worker process ended with %s\n", end.c_str());
    }
    workers_.clear();
    CloseFd(&rulesFd_);
}

void WorkerPool::StartAhead() {
    if (broken_ || aheadFailed_ || static_cast<int>(workers_.size()) >= jobs_) return;
    aheadFailed_ = !StartWorker();
}

void WorkerPool::RetireIdle() {
    for (auto& worker : workers_) {
        if (worker->busy || worker->dead) continue;
        // The end of the socket tells it the run is over; it is waited for at the end.
        CloseFd(&worker->socket);
        retired_.push_back(std::move(worker));
    }
    std::erase_if(workers_, [](const auto& w) { return !w; });
}

bool WorkerPool::CanTake() const {
    if (broken_) return false;
    if (static_cast<int>(workers_.size()) < jobs_) return true;
    return std::any_of(workers_.begin(), workers_.end(), [](const auto& w) { return !w->busy && !w->dead; });
}

size_t WorkerPool::Busy() const {
    return retries_.size() +
           static_cast<size_t>(std::count_if(workers_.begin(), workers_.end(), [](const auto& w) { return w->busy; }));
}

bool WorkerPool::StartWorker() {
    auto worker = std::make_unique<Worker>();
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
    worker->socket = ends[0];
    int theirSocket = ends[1];
    int output[2] = {-1, -1};
    bool prepared = ::pipe2(output, O_CLOEXEC) == 0;
    if (prepared) {
        worker->output = output[0];
        ::fcntl(worker->output, F_SETFL, O_NONBLOCK);
        // Room for a whole crash report, so a dying worker never waits for the run to read.
        ::fcntl(worker->output, F_SETPIPE_SZ, 1 << 20);
    }
    // Above the numbers they move to, so no move overwrites another's source.
    int moves[3][2] = {{output[1], kOutputFd}, {theirSocket, kSocketFd}, {rulesFd_, kRulesFd}};
    for (auto& move : moves) {
        move[0] = prepared ? ::fcntl(move[0], F_DUPFD_CLOEXEC, 10) : -1;
        prepared = prepared && move[0] >= 0;
    }
    CloseFd(&theirSocket);
    CloseFd(&output[1]);

    pid_t pid = -1;
    if (prepared) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        for (const auto& move : moves) posix_spawn_file_actions_adddup2(&actions, move[0], move[1]);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (const int s : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        std::vector<std::string> environment = WorkerEnvironment();
        std::vector<char*> envp;
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        char name[] = "texkiln";
        char* argv[] = {name, nullptr};
        if (::posix_spawn(&pid, program_.c_str(), &actions, &attributes, argv, envp.data()) != 0) pid = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    for (auto& move : moves) CloseFd(&move[0]);
    if (pid < 0) return false;
    worker->pid = pid;
    worker->pidFd = OpenPidFd(pid);
    workers_.push_back(std::move(worker));
    return true;
}

bool WorkerPool::Send(Worker& worker, const ImageTask& task) {
    MessageWriter message(kImage);
    message.PutText(task.fullPath);
    message.PutText(task.relativePath);
    message.PutText(task.baseName);
    message.PutText(task.outputPath);
    message.PutU32(task.writeDds ? 1 : 0);
    message.PutU32(task.escapeNames ? 1 : 0);
    message.PutU32(task.explain ? 1 : 0);
    message.PutText(task.pictureFolder);
    message.PutU64(task.index);
    message.PutText(task.cache.location);
    message.PutU32(task.cache.readOnly ? 1 : 0);
    message.PutU32(static_cast<uint32_t>(task.cache.timeoutSeconds));
    message.PutText(task.cache.indexPath);
    message.PutU32(static_cast<uint32_t>(task.threads));
    const std::string& bytes = message.Bytes();
    for (;;) {
        const ssize_t n = ::send(worker.socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        return n == static_cast<ssize_t>(bytes.size());
    }
}

bool WorkerPool::Hand(const ImageTask& task) {
    while (!broken_) {
        Worker* worker = nullptr;
        for (auto& candidate : workers_) {
            if (!candidate->busy && !candidate->dead) {
                worker = candidate.get();
                break;
            }
        }
        if (!worker) {
            if (static_cast<int>(workers_.size()) >= jobs_) return false;
            if (!StartWorker()) {
                // With workers running the run goes on with those; with none it cannot go on.
                if (!workers_.empty()) {
                    jobs_ = static_cast<int>(workers_.size());
                    continue;
                }
                broken_ = ++failedStarts_ >= kStartAttempts;
                continue;
            }
            worker = workers_.back().get();
        }
        if (!Send(*worker, task)) {
            // Gone while idle: nothing of an image is lost.
            std::vector<WorkerReport> none;
            Bury(*worker, &none);
            std::erase_if(workers_, [](const auto& w) { return w->dead; });
            continue;
        }
        worker->busy = true;
        worker->overdue = false;
        worker->task = task;
        worker->log.clear();
        worker->printed.clear();
        if (imageTimeoutSeconds_ > 0) worker->deadline = Clock::now() + std::chrono::seconds(imageTimeoutSeconds_);
        return true;
    }
    return false;
}

bool WorkerPool::Receive(Worker& worker, std::vector<WorkerReport>* reports) {
    static char buffer[kMaxMessage];
    for (;;) {
        const ssize_t n = ::recv(worker.socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) return false;  // the worker has ended
        MessageReader message(buffer, static_cast<size_t>(n));
        uint32_t kind = 0, value = 0;
        if (!message.GetU32(&kind) || !message.GetU32(&value)) continue;
        if (kind == kReady && value == 1) {
            worker.ready = true;
            failedStarts_ = 0;
        } else if (kind == kLog && worker.busy) {
            LogPiece piece{value, false, {}};
            uint32_t direct = 0;
            if (message.GetU32(&direct) && message.GetText(&piece.text)) {
                piece.direct = direct != 0;
                worker.log.push_back(std::move(piece));
            }
        } else if (kind == kDone && worker.busy) {
            WorkerReport report;
            report.task = std::move(worker.task);
            report.result.outcome = static_cast<ImageOutcome>(value);
            uint32_t count = 0;
            for (message.GetU32(&count); count > 0; --count) {
                WrittenFile file;
                if (!message.GetText(&file.path) || !message.GetU64(&file.bytes)) break;
                report.result.files.push_back(std::move(file));
            }
            GetReport(message, &report.result.report);
            uint32_t fromCache = 0;
            if (message.GetU32(&fromCache)) report.result.fromCache = fromCache != 0;
            message.GetText(&report.result.cacheProblem);
            uint32_t pieces = 0;
            for (message.GetU32(&pieces); pieces > 0; --pieces) {
                LogPiece piece;
                uint32_t direct = 0;
                if (!message.GetU32(&piece.colour) || !message.GetU32(&direct) || !message.GetText(&piece.text)) break;
                piece.direct = direct != 0;
                worker.log.push_back(std::move(piece));
            }
            // What reached standard output was written before the image ended.
            DrainOutput(worker.output, &worker.printed);
            report.result.log = std::move(worker.log);
            if (!worker.printed.empty()) report.result.log.push_back(LogPiece{kLogDefault, true, worker.printed});
            worker.log.clear();
            worker.printed.clear();
            reports->push_back(std::move(report));
            worker.busy = false;
        }
    }
}

void WorkerPool::Bury(Worker& worker, std::vector<WorkerReport>* reports) {
    Receive(worker, reports);
    int status = 0;
    while (::waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
    }
    worker.dead = true;
    if (!worker.busy) return;
    worker.busy = false;
    RemoveTemporaryTextures(worker.task.outputPath);
    DrainOutput(worker.output, &worker.printed);
    if (platform::InterruptSignal() != 0) {
        // Ended by the interrupt too (a terminal signals every process of the run).
        WorkerReport report;
        report.task = std::move(worker.task);
        report.result.outcome = ImageOutcome::Abandoned;
        reports->push_back(std::move(report));
        return;
    }
    if (!worker.ready) {
        // It never took the image: another worker will, or the caller. Workers that keep dying
        // before they are ready (with none getting ready in between) will not start at all.
        broken_ = broken_ || ++failedStarts_ >= kStartAttempts;
        retries_.push_back(std::move(worker.task));
        return;
    }
    WorkerReport report;
    report.task = std::move(worker.task);
    ImageResult& result = report.result;
    result.outcome = ImageOutcome::Error;
    result.log = std::move(worker.log);
    // The crash report ends the output; what stands before it is text printed there.
    const size_t reportAt = std::min(worker.printed.find(kReportStart), worker.printed.size());
    if (reportAt > 0) result.log.push_back(LogPiece{kLogDefault, true, worker.printed.substr(0, reportAt)});
    if (reportAt < worker.printed.size()) {
        // The report stands on lines of its own; an image's log begins with its progress line,
        // which leaves its line open.
        const bool lineOpen = result.log.empty() || result.log.back().text.empty() || result.log.back().text.back() != '\n';
        if (lineOpen) result.log.push_back(LogPiece{kLogDefault, false, "\n"});
        result.log.push_back(LogPiece{kLogDefault, false, worker.printed.substr(reportAt)});
    }
    if (worker.overdue) {
        AddLine(&result.log, kLogRed, "WORKER TIMED OUT: no result after %s s\n",
                std::to_string(imageTimeoutSeconds_).c_str());
    } else {
        const std::string cause = DescribeWorkerEnd(status);
        AddLine(&result.log, kLogRed, "WORKER CRASHED: %s\n", cause.empty() ? "ended without a result" : cause.c_str());
    }
    worker.log.clear();
    worker.printed.clear();
    reports->push_back(std::move(report));
}

void WorkerPool::EndOverdue() {
    if (imageTimeoutSeconds_ == 0) return;
    const Clock::time_point now = Clock::now();
    for (auto& worker : workers_) {
        if (worker->busy && !worker->overdue && now >= worker->deadline) {
            worker->overdue = true;
            ::kill(worker->pid, SIGKILL);
        }
    }
}

std::vector<WorkerReport> WorkerPool::Abandon() {
    std::vector<WorkerReport> reports;
    // What is over already counts as over.
    for (auto& worker : workers_) {
        if (worker->busy && !worker->dead) Receive(*worker, &reports);
    }
    for (auto& worker : workers_) {
        if (worker->busy && !worker->dead) ::kill(worker->pid, SIGTERM);
    }
    // A worker removes its own temporary files on the signal; one that does not end soon is killed.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(2);
    for (auto& worker : workers_) {
        if (!worker->busy || worker->dead) continue;
        int status = 0;
        for (;;) {
            const pid_t got = ::waitpid(worker->pid, &status, WNOHANG);
            if (got != 0 && !(got < 0 && errno == EINTR)) break;
            if (Clock::now() >= deadline) {
                ::kill(worker->pid, SIGKILL);
                while (::waitpid(worker->pid, &status, 0) < 0 && errno == EINTR) {
                }
                break;
            }
            ::usleep(2000);
        }
        worker->dead = true;
        worker->busy = false;
        RemoveTemporaryTextures(worker->task.outputPath);
        WorkerReport report;
        report.task = std::move(worker->task);
        report.result.outcome = ImageOutcome::Abandoned;
        reports.push_back(std::move(report));
    }
    for (ImageTask& task : retries_) {
        WorkerReport report;
        report.task = std::move(task);
        report.result.outcome = ImageOutcome::Abandoned;
        reports.push_back(std::move(report));
    }
    retries_.clear();
    std::erase_if(workers_, [](const auto& w) { return w->dead; });
    return reports;
}

std::vector<WorkerReport> WorkerPool::Collect() {
    std::vector<WorkerReport> reports;
    while (reports.empty() && (Busy() > 0 || !retries_.empty())) {
        // Images whose worker never started go to another one, or back to the caller.
        std::vector<ImageTask> retries = std::move(retries_);
        retries_.clear();
        for (ImageTask& task : retries) {
            if (!broken_ && CanTake()) {
                Hand(task);
            } else if (!broken_) {
                retries_.push_back(std::move(task));
                continue;
            }
            if (broken_) {
                WorkerReport report;
                report.task = std::move(task);
                report.notStarted = true;
                reports.push_back(std::move(report));
            }
        }
        if (!reports.empty() || Busy() == retries_.size()) break;

        std::vector<pollfd> waits;
        std::vector<Worker*> owners;
        int timeout = -1;
        const Clock::time_point now = Clock::now();
        for (auto& worker : workers_) {
            if (worker->dead) continue;
            waits.push_back(pollfd{worker->socket, POLLIN, 0});
            owners.push_back(worker.get());
            waits.push_back(pollfd{worker->output, POLLIN, 0});
            owners.push_back(worker.get());
            if (worker->pidFd >= 0) {
                waits.push_back(pollfd{worker->pidFd, POLLIN, 0});
                owners.push_back(worker.get());
            }
            if (worker->busy && imageTimeoutSeconds_ > 0 && !worker->overdue) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(worker->deadline - now).count();
                const int ms = static_cast<int>(std::clamp<long long>(left + 1, 0, 60000));
                timeout = timeout < 0 ? ms : std::min(timeout, ms);
            }
        }
        const int interruptFd = platform::InterruptFd();
        if (interruptFd >= 0) {
            waits.push_back(pollfd{interruptFd, POLLIN, 0});
            owners.push_back(nullptr);
        }
        if (::poll(waits.data(), waits.size(), timeout) < 0 && errno != EINTR) break;
        if (platform::InterruptSignal() != 0) break;
        for (size_t i = 0; i < waits.size(); ++i) {
            if (owners[i] == nullptr) continue;
            Worker& worker = *owners[i];
            if (worker.dead || waits[i].revents == 0) continue;
            if (waits[i].fd == worker.output) {
                DrainOutput(worker.output, &worker.printed);
                continue;
            }
            const bool ended = waits[i].fd == worker.pidFd || (waits[i].revents & (POLLHUP | POLLERR)) != 0;
            if (ended || !Receive(worker, &reports)) Bury(worker, &reports);
        }
        EndOverdue();
        std::erase_if(workers_, [](const auto& w) { return w->dead; });
    }
    return reports;
}

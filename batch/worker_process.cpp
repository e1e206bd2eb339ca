/*
 * Runs the worker's side of a conversion: check that a run started this process, load the rules,
 * then answer each image message with its outcome until the socket closes. IsWorkerProcess has to
 * succeed before RunWorkerProcess, which relies on the process id stored there and on the
 * descriptors checked there. Log texts go through WorkerLogSink, which appends the text to
 * standard output and a mark to a second file. BeginImageCapture empties both before each image,
 * so offsets and the mark count start again from zero.
 */
#include "batch/worker_process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "batch/batch_converter.h"
#include "batch/log.h"
#include "batch/worker_protocol.h"

namespace {

using namespace worker_protocol;

std::string g_workerProgram;
// Stored by IsWorkerProcess once its checks pass, and compared with the parent again in
// RunWorkerProcess.
pid_t g_runPid = 0;
WorkerImageHook g_imageHook = nullptr;
// Marks written for the current image, and so the slot of the next one: with 24-byte marks, the
// third lies at offset 48.
uint64_t g_markCount = 0;

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

bool IsSocket(int fd) {
    struct stat status;
    return ::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
}

void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

// Each log text goes to standard output like any other, and its place is noted so the run can
// tell log texts (with their colours) from what readers wrote there directly.
void WorkerLogSink(LogColour colour, std::string_view text) {
    // Bytes still held by stdio must land first, or the offset read below would be too small.
    std::fflush(stdout);
    const off_t at = ::lseek(kOutputFd, 0, SEEK_CUR);
    WriteAll(kOutputFd, text);
    if (at < 0) return;
    const LogMark mark{static_cast<uint64_t>(at), text.size(), colour, 0};
    const auto offset = static_cast<off_t>(g_markCount * sizeof mark);
    // The count moves on only after a full write, so a failed mark's slot is used again and leaves
    // no gap.
    if (::pwrite(kMarksFd, &mark, sizeof mark, offset) == static_cast<ssize_t>(sizeof mark)) ++g_markCount;
}

// Standard output and the marks hold the current image only.
void BeginImageCapture() {
    std::fflush(stdout);
    // Truncating does not move the file offset; without the seek, the next write would leave a run
    // of zero bytes in front of it.
    if (::ftruncate(kOutputFd, 0) == 0) ::lseek(kOutputFd, 0, SEEK_SET);
    if (::ftruncate(kMarksFd, 0) == 0) g_markCount = 0;
}

bool Send(const MessageWriter& message) {
    const std::string& bytes = message.Bytes();
    for (;;) {
        // With MSG_NOSIGNAL a closed peer shows up as a failed send instead of a SIGPIPE that ends
        // the process. One call is one datagram, so there is no remainder to send.
        const ssize_t n = ::send(kSocketFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        return n == static_cast<ssize_t>(bytes.size());
    }
}

ssize_t Receive(char* buffer, size_t size) {
    for (;;) {
        const ssize_t n = ::recv(kSocketFd, buffer, size, 0);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

}  // namespace

void SetWorkerImageHook(WorkerImageHook hook) { g_imageHook = hook; }

void AllowWorkerProcesses(const std::string& program) { g_workerProgram = program; }

bool WorkerProcessesAllowed() { return !g_workerProgram.empty(); }

const std::string& WorkerProgram() { return g_workerProgram; }

bool IsWorkerProcess() {
    const char* channel = std::getenv(kWorkerChannelVariable);
    if (channel == nullptr) return false;
    char* end = nullptr;
    const long runPid = std::strtol(channel, &end, 10);
    // The whole text must be a number above 1: "123x" and an empty value are both refused.
    const bool named = end != channel && *end == '\0' && runPid > 1;
    ::unsetenv(kWorkerChannelVariable);
    // A process further down that merely inherited the variable has another parent and is turned
    // away here.
    if (!named || runPid != ::getppid()) return false;
    if (!IsSocket(kSocketFd) || !IsOpen(kMarksFd) || !IsOpen(kRulesFd)) return false;
    g_runPid = static_cast<pid_t>(runPid);
    return true;
}

int RunWorkerProcess() {
    // Nothing outlives its run, even one that is killed outright.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the death signal was requested, in which case no signal
    // would come; a changed parent id reveals that.
    if (::getppid() != g_runPid) return 1;
    for (const int fd : {kSocketFd, kMarksFd, kRulesFd}) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // Unbuffered, so what readers print and the log texts lie in the order they were written.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    SetLogTextSink(WorkerLogSink);

    // The rules are opened through the inherited descriptor, here /proc/self/fd/5.
    BatchConverter job("/proc/self/fd/" + std::to_string(kRulesFd), BatchConverter::ForWorker{});
    MessageWriter ready(kReady);
    // A failed load is reported as 0 before the process exits with 1.
    ready.PutU32(job.Started() ? 1 : 0);
    if (!Send(ready) || !job.Started()) return 1;

    static char buffer[kMaxMessage];
    for (;;) {
        const ssize_t size = Receive(buffer, sizeof buffer);
        if (size == 0) return 0;  // the run is over
        if (size < 0) return 1;
        MessageReader message(buffer, static_cast<size_t>(size));
        uint32_t kind = 0;
        std::string fullPath, baseName, outputPath;
        if (!message.GetU32(&kind) || kind != kImage || !message.GetText(&fullPath) || !message.GetText(&baseName) ||
            !message.GetText(&outputPath)) {
            return 1;
        }
        BeginImageCapture();
        // Called after the capture begins, so whatever the hook prints counts as this image's
        // output.
        if (g_imageHook) g_imageHook(fullPath, outputPath);
        const BatchConverter::ImageOutcome outcome = job.TreatForWorker(fullPath, baseName, outputPath);
        // The output must be complete before kDone goes out, since the run may read it as soon as
        // the message arrives.
        std::fflush(stdout);
        MessageWriter done(kDone);
        done.PutU32(static_cast<uint32_t>(outcome));
        if (!Send(done)) return 1;
    }
}

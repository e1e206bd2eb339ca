/*
 * Runs both ends of a small request protocol: a failing process asks, and a fresh copy of the same
 * program looks up stack frames or shows the error dialog. PrepareReportHelper must come first;
 * the first query or dialog request then spawns the child. Each request is a Header followed by
 * its data, and the lookup's answers come back as AnswerWire records. The asking side shares one
 * socket, one state and one deadline through globals, without locks. StopReportHelper closes the
 * socket, reaps the child and allows a new preparation.
 */
#include "crash/report_helper.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "crash/crash_reporter.h"
#include "crash/fixed_format.h"
#include "crash/stack_walk.h"
#include "crash/symbolizer.h"

namespace crash {
namespace {

enum : uint32_t { kLookUp = 1, kShow = 2 };
enum : uint32_t { kDebugEnabled = 1 };
constexpr char kVerdictQuit = 'Q';
constexpr char kVerdictDebug = 'D';
// How long a failing process waits for symbol answers before it reports without them.
constexpr long kAnswerMilliseconds = 20000;

CrashDialogRunner g_dialogRunner = nullptr;

// The wire structs travel as raw memory, which works because both ends run the same executable and
// so agree on layout and byte order.
struct Header {
    uint32_t kind;
    uint32_t count;   // queries, or the report's length
    uint32_t flags;
    uint32_t unused;
};

// Followed on the wire by moduleLength bytes of path, without a terminator.
struct QueryWire {
    uint64_t address;
    uint32_t returnAddress;
    uint32_t moduleLength;
};

// Followed on the wire by the name's bytes, then the file's, neither terminated.
struct AnswerWire {
    uint64_t displacement;
    uint32_t line;
    uint16_t nameLength;
    uint16_t fileLength;
    uint8_t haveSymbol;
    uint8_t haveLine;
    uint8_t unused[6];
};

constexpr const char* kHelperName = "texkiln-report";
constexpr const char* kHelperArgument = "--report-helper";

// kStarted means that a start was tried, not that it worked; whether the helper can be reached is
// told by g_socket >= 0.
enum class Helper { kNone, kPrepared, kStarted };
Helper g_state = Helper::kNone;
int g_socket = -1;       // this process's end, once started
pid_t g_helper = -1;
// Made while the process is healthy, so that starting the helper takes only system calls.
posix_spawnattr_t g_attributes;
char g_parentText[24];
char g_fdText[24];       // the helper's end, as its number in the helper
char* g_helperArgv[] = {const_cast<char*>(kHelperName), const_cast<char*>(kHelperArgument), g_parentText, g_fdText,
                        nullptr};
// Set by the asking side only. The helper is a new program image in which this stays 0, so it
// waits for requests as long as it must.
long g_deadline = 0;     // milliseconds on the monotonic clock; 0: wait without limit

long NowMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // 5 s and 250000000 ns give 5250.
    return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Waits until fd is ready for events or the deadline has passed.
bool WaitReady(int fd, short events) {
    for (;;) {
        // The time left is worked out anew on each pass, so interrupted polls cannot stretch the
        // wait past the deadline. A timeout of -1 makes poll wait without limit.
        int timeout = -1;
        if (g_deadline != 0) {
            const long left = g_deadline - NowMilliseconds();
            if (left <= 0) return false;
            timeout = static_cast<int>(left);
        }
        pollfd wait{fd, events, 0};
        const int n = ::poll(&wait, 1, timeout);
        if (n < 0 && errno == EINTR) continue;
        // A hang-up or error also counts as ready; the send or recv that follows then reports it.
        return n > 0;
    }
}

// Loops because a stream socket may take only part of the data. MSG_NOSIGNAL turns a vanished peer
// into an error instead of a SIGPIPE, and MSG_DONTWAIT leaves all the waiting to WaitReady, where
// the deadline applies.
bool SendAll(int fd, const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        if (!WaitReady(fd, POLLOUT)) return false;
        const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReceiveAll(int fd, void* data, size_t size) {
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        if (!WaitReady(fd, POLLIN)) return false;
        const ssize_t n = ::recv(fd, bytes, size, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero means that the peer closed its end, so the rest will never come.
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Once gone, the helper stays gone: the report goes on without it.
void ForgetHelper() {
    // g_state stays kStarted, so HelperStarted returns false from now on instead of spawning
    // another. g_helper is kept for StopReportHelper to reap.
    if (g_socket >= 0) ::close(g_socket);
    g_socket = -1;
}

// Starts the helper the first time a failing process needs it: a fresh program, whatever state
// this one is in. No descriptor is held before, so a process near its limit loses none to it.
bool HelperStarted() {
    if (g_state == Helper::kStarted) return g_socket >= 0;
    if (g_state != Helper::kPrepared) return false;
    // Set before the attempt, so that a failed start is not tried again on every later request.
    g_state = Helper::kStarted;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    // The helper's end alone stays open across the exec.
    ::fcntl(ends[1], F_SETFD, 0);
    // The spawn has no file actions, so the descriptor keeps this number in the helper.
    FixedFormat(g_fdText, sizeof g_fdText, "%d", ends[1]);
    pid_t child = -1;
    if (::posix_spawn(&child, "/proc/self/exe", nullptr, &g_attributes, g_helperArgv, environ) != 0) child = -1;
    ::close(ends[1]);
    if (child <= 0) {
        ::close(ends[0]);
        return false;
    }
    // This process's copy of the helper's end is closed by now; held open, it would keep the
    // helper's exit from showing here as end of stream.
    g_socket = ends[0];
    g_helper = child;
    return true;
}

bool ReceiveText(int fd, std::string* text, size_t length) {
    text->assign(length, '\0');
    return ReceiveAll(fd, text->data(), length);
}

// Reads the whole batch before answering, matching the asker, which sends every query before it
// reads any answer.
void AnswerLookUp(int fd, uint32_t count) {
    if (count > kMaxFrames) ::_exit(0);  // not a call stack of ours
    std::vector<FrameAddress> frames(count);
    for (FrameAddress& frame : frames) {
        QueryWire query{};
        if (!ReceiveAll(fd, &query, sizeof query) || !ReceiveText(fd, &frame.module, query.moduleLength)) ::_exit(0);
        frame.address = query.address;
        frame.returnAddress = query.returnAddress != 0;
    }
    for (const FrameSymbol& symbol : LookUpFrames(frames)) {
        AnswerWire answer{};
        answer.displacement = symbol.displacement;
        answer.line = symbol.line;
        answer.haveSymbol = symbol.haveSymbol;
        answer.haveLine = symbol.haveLine;
        answer.nameLength = static_cast<uint16_t>(symbol.name.size());
        answer.fileLength = static_cast<uint16_t>(symbol.file.size());
        if (!SendAll(fd, &answer, sizeof answer) || !SendAll(fd, symbol.name.data(), symbol.name.size()) ||
            !SendAll(fd, symbol.file.data(), symbol.file.size())) {
            ::_exit(0);
        }
    }
}

[[noreturn]] void HelperMain(int fd, pid_t parent) {
    // Ends with the process it serves, even if that one is killed outright.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the prctl call took effect, and then no death signal would
    // come; a changed parent pid reveals that.
    if (::getppid() != parent) ::_exit(0);
    ::prctl(PR_SET_NAME, "texkiln-report");
    // Standard output belongs to the failing process's report; keep out of it.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
    }
    // Lookups can follow one another, but a show request is the last: the process exits after it.
    for (;;) {
        Header header{};
        if (!ReceiveAll(fd, &header, sizeof header)) ::_exit(0);
        if (header.kind == kLookUp) {
            AnswerLookUp(fd, header.count);
        } else if (header.kind == kShow) {
            std::string text;
            if (!ReceiveText(fd, &text, header.count)) ::_exit(0);
            const int choice = g_dialogRunner ? g_dialogRunner(text, (header.flags & kDebugEnabled) != 0) : 0;
            // Any other choice sends nothing; the exit closes the socket, and the asker's wait
            // ends with kNotShown.
            if (choice == kCrashDialogQuit || choice == kCrashDialogDebug) {
                const char verdict = choice == kCrashDialogDebug ? kVerdictDebug : kVerdictQuit;
                SendAll(fd, &verdict, 1);
            }
            ::_exit(0);
        } else {
            ::_exit(0);
        }
    }
}

}  // namespace

// The runner is called in the helper, whose globals start afresh, so it must be set there too,
// before RunReportHelper, which does not return.
void SetCrashDialogRunner(CrashDialogRunner runner) { g_dialogRunner = runner; }

bool PrepareReportHelper() {
    if (g_state != Helper::kNone) return true;
    // Made once per process and kept across StopReportHelper, so a later preparation reuses the
    // attributes and only writes the pid again.
    static const bool made = [] {
        posix_spawnattr_init(&g_attributes);
        sigset_t none;
        sigemptyset(&none);
        // A signal mask survives exec. Without this, a helper spawned from a signal handler would
        // inherit the signals blocked there.
        posix_spawnattr_setsigmask(&g_attributes, &none);
        return posix_spawnattr_setflags(&g_attributes, POSIX_SPAWN_SETSIGMASK) == 0;
    }();
    if (!made) return false;
    FixedFormat(g_parentText, sizeof g_parentText, "%ld", static_cast<long>(::getpid()));
    g_state = Helper::kPrepared;
    return true;
}

void StopReportHelper() {
    // Closing comes before waiting: end of stream is what makes an idle helper exit, and waitpid
    // would otherwise block on it.
    if (g_socket >= 0) ::close(g_socket);
    g_socket = -1;
    if (g_helper > 0) {
        while (::waitpid(g_helper, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    g_helper = -1;
    g_state = Helper::kNone;
}

bool IsReportHelperCall(int argc, char** argv) {
    return argc == 4 && std::strcmp(argv[0], kHelperName) == 0 && std::strcmp(argv[1], kHelperArgument) == 0;
}

void RunReportHelper(char** argv) {
    // Takes whole decimal numbers only: "12" gives 12, while "12x" and empty text give -1, which
    // the check below refuses.
    const auto number = [](const char* text) {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        return end == text || *end != '\0' ? -1L : value;
    };
    const long parent = number(argv[2]), fd = number(argv[3]);
    if (parent <= 1 || fd < 0) ::_exit(1);
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    HelperMain(static_cast<int>(fd), static_cast<pid_t>(parent));
}

// True in the prepared state although no process exists yet, since the first request will start
// one.
bool ReportHelperRunning() { return g_state == Helper::kPrepared || g_socket >= 0; }

// count must not exceed kMaxFrames, or the helper exits without answering.
bool SendSymbolQueries(const SymbolQuery* queries, size_t count) {
    if (!HelperStarted()) return false;
    // One deadline covers the whole exchange: ReceiveSymbolAnswer does not renew it, so all
    // answers together share these 20 seconds.
    g_deadline = NowMilliseconds() + kAnswerMilliseconds;
    const Header header{kLookUp, static_cast<uint32_t>(count), 0, 0};
    bool sent = SendAll(g_socket, &header, sizeof header);
    for (size_t i = 0; sent && i < count; ++i) {
        const uint32_t length = static_cast<uint32_t>(std::strlen(queries[i].module));
        const QueryWire query{queries[i].address, queries[i].returnAddress ? 1u : 0u, length};
        sent = SendAll(g_socket, &query, sizeof query) && SendAll(g_socket, queries[i].module, length);
    }
    if (!sent) ForgetHelper();
    return sent;
}

bool ReceiveSymbolAnswer(SymbolAnswer* answer) {
    if (!HelperStarted()) return false;
    AnswerWire wire{};
    *answer = SymbolAnswer{};
    // The lengths are checked before any text is read into the fixed buffers. With 1001 bytes
    // each, 1000 is the longest accepted, leaving room for the terminator.
    const bool received = ReceiveAll(g_socket, &wire, sizeof wire) && wire.nameLength < sizeof answer->name &&
                          wire.fileLength < sizeof answer->file &&
                          ReceiveAll(g_socket, answer->name, wire.nameLength) &&
                          ReceiveAll(g_socket, answer->file, wire.fileLength);
    if (!received) {
        // A partly read answer leaves the stream at an unknown place, so later answers could not
        // be told apart.
        ForgetHelper();
        *answer = SymbolAnswer{};
        return false;
    }
    answer->name[wire.nameLength] = '\0';
    answer->file[wire.fileLength] = '\0';
    answer->haveSymbol = wire.haveSymbol != 0;
    answer->displacement = wire.displacement;
    answer->haveLine = wire.haveLine != 0;
    answer->line = wire.line;
    return true;
}

DialogVerdict ShowReportDialog(const char* text, size_t length, bool debugEnabled) {
    if (!HelperStarted()) return DialogVerdict::kNotShown;
    g_deadline = NowMilliseconds() + kAnswerMilliseconds;
    const Header header{kShow, static_cast<uint32_t>(length), debugEnabled ? kDebugEnabled : 0u, 0};
    if (!SendAll(g_socket, &header, sizeof header) || !SendAll(g_socket, text, length)) return DialogVerdict::kNotShown;
    g_deadline = 0;  // the user takes the time they need
    char verdict = 0;
    // Even without a deadline this ends when the helper dies, because its end of the socket
    // closes.
    if (!ReceiveAll(g_socket, &verdict, 1)) return DialogVerdict::kNotShown;
    return verdict == kVerdictDebug ? DialogVerdict::kDebug : DialogVerdict::kQuit;
}

}  // namespace crash

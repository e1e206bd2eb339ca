/*
 * Thin wrappers over the POSIX calls for descriptors, sockets and polling, which turn errno into
 * the few results callers act on. Calls that transfer data loop on EINTR, so a signal alone does
 * not end them. The wake functions share an eventfd counter: a signal adds to it, which makes the
 * descriptor readable for a poll, and a drain sets it back to zero.
 */
#include "platform/descriptors.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/whole_file.h"

namespace platform {

void CloseDescriptor(int* fd) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
}

// Takes the lowest free number from lowest up: with lowest 3 the copy cannot land on 0, 1 or 2.
// The copy shares its file position with fd.
int DuplicateDescriptor(int fd, int lowest) { return ::fcntl(fd, F_DUPFD_CLOEXEC, lowest); }

void SetCloseOnExec(int fd) { ::fcntl(fd, F_SETFD, FD_CLOEXEC); }

bool IsOpenDescriptor(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

bool IsSocket(int fd) {
    struct stat status;
    return ::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
}

int OpenForReading(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }

bool RegularFileSize(int fd, uint64_t* size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

std::FILE* StreamOf(int* fd) {
    std::FILE* stream = ::fdopen(*fd, "rb");
    // The stream closes the descriptor from now on, so the caller's variable is cleared to prevent
    // a second close.
    if (stream) *fd = -1;
    return stream;
}

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

int TerminalColumns(int fd) {
    winsize size{};
    return ::ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

void ReadAvailable(int fd, std::string* into) {
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // End, would-block and failure all stop here alike; what was appended before stays in the
        // string.
        if (n <= 0) return;
        into->append(buffer, static_cast<size_t>(n));
    }
}

int64_t ReadSome(int fd, void* buffer, size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

int64_t ReadAt(int fd, void* buffer, size_t size, int64_t offset) {
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

int SealedCopyOfFile(const std::string& path, const char* copyName) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return -1;
    // Sealing must be allowed at creation or the seals below would be refused. They go on after
    // the last write, since F_SEAL_WRITE would stop this function's own writes too.
    const int copy = ::memfd_create(copyName, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (copy < 0) return file;
    char buffer[65536];
    bool copied = true;
    for (;;) {
        const ssize_t n = ::read(file, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) copied = false;
        if (n <= 0) break;
        copied = WriteAll(copy, std::string_view(buffer, static_cast<size_t>(n)));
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

bool SendMessage(int socket, std::string_view bytes) {
    for (;;) {
        // MSG_NOSIGNAL makes a peer that is gone an ordinary failed send instead of a SIGPIPE.
        const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        return n == static_cast<ssize_t>(bytes.size());
    }
}

int64_t ReceiveMessage(int socket, char* buffer, size_t size, bool wait) {
    for (;;) {
        const ssize_t n = ::recv(socket, buffer, size, wait ? 0 : MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        // A peer that closed its end with our messages unread has closed it all the same.
        if (n < 0 && errno == ECONNRESET) return 0;
        // Only a call that asked not to wait reports an empty queue this way; for a waiting call
        // the same errno is a failure, -1.
        if (n < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK)) return kNoMessageYet;
        return n < 0 ? -1 : n;
    }
}

// Signals add up in the counter, so three before a drain need only one drain. Being non-blocking,
// a drain with nothing signalled returns at once.
int CreateWakeDescriptor() { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

void SignalWake(int fd) {
    const uint64_t one = 1;
    // A full counter fails with EAGAIN, which ends the loop; the descriptor is readable then
    // anyway.
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void DrainWake(int fd) {
    uint64_t count = 0;
    while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

bool WaitForAny(std::vector<Waited>& waits, int timeoutMs) {
    std::vector<pollfd> polled;
    polled.reserve(waits.size());
    // poll skips a negative descriptor and leaves its revents 0, so a Waited with fd -1 never
    // wakes.
    for (const Waited& w : waits) polled.push_back(pollfd{w.fd, POLLIN, 0});
    // After an interrupt the loop below still runs, and overwrites the flags left from an earlier
    // wait.
    if (::poll(polled.data(), polled.size(), timeoutMs) < 0 && errno != EINTR) return false;
    for (size_t i = 0; i < waits.size(); ++i) {
        // POLLHUP and POLLERR are reported without being asked for, so a hang-up with nothing to
        // read counts as woken too.
        waits[i].woke = polled[i].revents != 0;
        waits[i].ended = (polled[i].revents & (POLLHUP | POLLERR)) != 0;
    }
    return true;
}

}  // namespace platform

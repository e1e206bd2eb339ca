/*
 * Reads a file's identity, size and times through stat, and opens files for appending. Times
 * become single nanosecond counts, so states compare field by field and against the current clock.
 */
#include "platform/file_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace platform {
namespace {

// 2 seconds and 5 nanoseconds become 2'000'000'005.
int64_t Ns(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

}  // namespace

bool StatRegularFile(const std::string& path, FileState* out, bool followLinks) {
    struct stat st {};
    // lstat describes the link itself, which then fails the regular-file test.
    const int result = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (result != 0 || !S_ISREG(st.st_mode)) return false;
    out->device = static_cast<uint64_t>(st.st_dev);
    out->inode = static_cast<uint64_t>(st.st_ino);
    out->size = static_cast<uint64_t>(st.st_size);
    out->modifiedNs = Ns(st.st_mtim);
    out->changedNs = Ns(st.st_ctim);
    return true;
}

int64_t NowNs() {
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return Ns(now);
}

bool TouchFile(const std::string& path) { return ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0; }

int OpenForAppend(const std::string& path) {
    // O_NONBLOCK makes a FIFO without a reader fail at once instead of holding the open.
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = ::open(path.c_str(), kFlags, 0644);
    if (fd < 0 && errno == ENOENT) {
        std::error_code ignored;
        // An error here needs no handling: the second open fails in turn and gives -1.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
        fd = ::open(path.c_str(), kFlags, 0644);
    }
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

}  // namespace platform

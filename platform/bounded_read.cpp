/*
 * Opens a path once and then works only on the descriptor, so the file that was checked is the
 * file that is read, even if the path is replaced meanwhile. The size from fstat sets how much is
 * read: a whole read refuses a larger file, a tail read moves its start forward. Both go through
 * one read loop and close the descriptor before returning.
 */
#include "platform/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace platform {

int OpenRegularFile(const std::string& path, uint64_t* size, BoundedRead* why, bool followLinks) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
    // ELOOP is what O_NOFOLLOW gives for a link as the last part of the path, and ENXIO what
    // opening a socket gives, so both mean that something other than a regular file is there.
    if (fd < 0) {
        *why = errno == ENOENT || errno == ENOTDIR ? BoundedRead::Missing
               : errno == ELOOP || errno == ENXIO  ? BoundedRead::NotRegular
                                                   : BoundedRead::Failed;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *why = BoundedRead::NotRegular;
        return -1;
    }
    *size = static_cast<uint64_t>(st.st_size);
    *why = BoundedRead::Ok;
    return fd;
}

namespace {

// The expected bytes from offset; a file that grew since fstat is refused unless growth is allowed
// (a log others append to), when what was there is kept.
BoundedRead ReadFrom(int fd, uint64_t offset, uint64_t expected, bool growthAllowed, std::string* bytes) {
    try {
        bytes->assign(expected, '\0');
    } catch (const std::bad_alloc&) {
        return BoundedRead::TooLarge;
    }
    uint64_t got = 0;
    while (got < expected) {
        // A short read resumes at offset + got; pread takes the position explicitly and leaves the
        // descriptor's own untouched.
        const ssize_t n = ::pread(fd, bytes->data() + got, expected - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return BoundedRead::Failed;
        if (n == 0) break;
        got += static_cast<uint64_t>(n);
    }
    // A file that shrank ends the loop early; the zero filling past the bytes really read is cut
    // off here.
    bytes->resize(got);
    // One byte past what was read tells whether the file goes on: with 100 expected and 100 read,
    // a byte at offset 100 means it grew.
    char more = 0;
    if (!growthAllowed && ::pread(fd, &more, 1, static_cast<off_t>(offset + got)) > 0) return BoundedRead::Failed;
    return BoundedRead::Ok;
}

}  // namespace

BoundedRead ReadRegularFile(const std::string& path, uint64_t maxBytes, std::string* bytes) {
    bytes->clear();
    uint64_t size = 0;
    BoundedRead why = BoundedRead::Ok;
    const int fd = OpenRegularFile(path, &size, &why);
    if (fd < 0) return why;
    // A size equal to maxBytes still passes; a larger one is refused before any memory is taken
    // for it.
    why = size > maxBytes ? BoundedRead::TooLarge : ReadFrom(fd, 0, size, false, bytes);
    ::close(fd);
    if (why != BoundedRead::Ok) bytes->clear();
    return why;
}

BoundedRead ReadRegularFileTail(const std::string& path, uint64_t maxBytes, std::string* bytes, bool* cut,
                                bool followLinks) {
    bytes->clear();
    *cut = false;
    uint64_t size = 0;
    BoundedRead why = BoundedRead::Ok;
    const int fd = OpenRegularFile(path, &size, &why, followLinks);
    if (fd < 0) return why;
    *cut = size > maxBytes;
    // With size 1000 and maxBytes 300 the read covers offsets 700 to 999; with size 300 it starts
    // at 0.
    const uint64_t from = *cut ? size - maxBytes : 0;
    why = ReadFrom(fd, from, size - from, true, bytes);
    ::close(fd);
    return why;
}

std::string BoundedReadProblem(BoundedRead why, uint64_t maxBytes) {
    switch (why) {
        case BoundedRead::Ok: return "read";
        case BoundedRead::Missing: return std::strerror(ENOENT);
        case BoundedRead::NotRegular: return "not a regular file";
        case BoundedRead::TooLarge: return "larger than " + std::to_string(maxBytes) + " bytes";
        case BoundedRead::Failed: return std::strerror(errno ? errno : EIO);
    }
    return "cannot be read";
}

}  // namespace platform

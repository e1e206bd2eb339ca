/*
 * Writes bytes to a descriptor in full, and replaces a file by writing a temporary one in the same
 * folder and renaming it over the old.
 */
#include "platform/whole_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool ReplaceWholeFile(const std::string& path, std::string_view bytes) {
    const size_t slash = path.rfind('/');
    const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    // "cache/index" becomes "cache/.index.XXXXXX", and mkstemp fills in the six X's in place.
    // Staying in the same folder keeps the rename within one file system.
    std::string temp = path.substr(0, nameAt) + "." + path.substr(nameAt) + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    // mkstemp makes the file private; others read these files.
    ::fchmod(fd, 0644);
    const bool written = WriteAll(fd, bytes);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temp.c_str(), path.c_str()) != 0) {
        // unlink may change errno, which the caller reads for the cause.
        const int why = errno;
        ::unlink(temp.c_str());
        errno = why;
        return false;
    }
    return true;
}

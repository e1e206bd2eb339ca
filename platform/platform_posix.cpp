// POSIX side of the platform layer.
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {
namespace {

bool StatOf(const std::string& path, struct stat* st) {
    return !path.empty() && ::stat(path.c_str(), st) == 0;
}

char AsciiLower(unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

// Case-blind on ASCII letters only, so the order does not depend on the locale.
bool NameLess(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Compared as unsigned, so bytes from 128 up sort after ASCII whether or not char is
        // signed.
        const auto ca = static_cast<unsigned char>(AsciiLower(static_cast<unsigned char>(a[i])));
        const auto cb = static_cast<unsigned char>(AsciiLower(static_cast<unsigned char>(b[i])));
        if (ca != cb) return ca < cb;
    }
    // Equal so far: the shorter name goes first, so "ab" precedes "abc". Names equal but for case
    // are settled by their bytes: "README" precedes "readme" because R is 82 and r is 114. Without
    // this last step std::sort could leave such names in either order.
    if (a.size() != b.size()) return a.size() < b.size();
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

// d_type is exact for everything but links and file systems that do not fill it in.
bool EntryIsDirectory(int dirFd, const dirent* entry) {
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return entry->d_type == DT_DIR;
    // Flags of 0 make fstatat follow the link, so a link to a folder is true and a dangling one
    // false. The name is looked up relative to the open folder, not the working directory.
    struct stat st;
    return ::fstatat(dirFd, entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// Also succeeds when the folder is there by now, so several processes may create one tree at the
// same time; a plain file of that name is a failure.
bool MakeOneFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0777) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat st;
    return StatOf(folder, &st) && S_ISDIR(st.st_mode);
}

}  // namespace

bool Stat(const std::string& path, FileStatus* out) {
    struct stat st;
    if (!StatOf(path, &st)) return false;
    out->modifiedTime = static_cast<int64_t>(st.st_mtim.tv_sec);
    out->size = static_cast<int64_t>(st.st_size);
    out->isDirectory = S_ISDIR(st.st_mode);
    out->isRegular = S_ISREG(st.st_mode);
    out->device = static_cast<uint64_t>(st.st_dev);
    out->inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

bool CreateFolderWithParents(const std::string& folder) {
    if (folder.empty()) return false;
    struct stat st;
    if (StatOf(folder, &st)) return S_ISDIR(st.st_mode);
    // Create each missing component from the top; separators in a row count as one.
    for (size_t pos = folder.find(kPathSeparator, 1); pos != std::string::npos;
         pos = folder.find(kPathSeparator, pos + 1)) {
        // For "/a//b/c" the positions found are 2, 3 and 5: "/a" is made, 3 is skipped, "/a//b" is
        // made, and the call after the loop makes the whole path. The search starts at 1, so the
        // root is never created.
        if (folder[pos - 1] == kPathSeparator) continue;
        if (!MakeOneFolder(folder.substr(0, pos))) return false;
    }
    return MakeOneFolder(folder);
}

bool SpreadSubfolders(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool marked = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    // A folder that already has the mark is left alone and reported as marked.
    if (marked && (flags & FS_TOPDIR_FL) == 0) {
        flags |= FS_TOPDIR_FL;
        marked = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return marked;
}

bool ListDirectory(const std::string& folder, std::vector<DirEntry>* out) {
    out->clear();
    DIR* dir = folder.empty() ? nullptr : ::opendir(folder.c_str());
    if (!dir) return false;
    // Borrowed from dir, which closes it in closedir, so it is not closed separately.
    const int fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        out->push_back(DirEntry{entry->d_name, EntryIsDirectory(fd, entry)});
    }
    ::closedir(dir);
    std::sort(out->begin(), out->end(),
              [](const DirEntry& a, const DirEntry& b) { return NameLess(a.name, b.name); });
    return true;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool RenameFile(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

namespace {

// prefix followed by six random letters or digits; false when the system has no randomness.
bool UniqueCandidate(const std::string& prefix, std::string* candidate) {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char noise[6];
    if (::getrandom(noise, sizeof noise, 0) != static_cast<ssize_t>(sizeof noise)) return false;
    *candidate = prefix;
    // Taking one off sizeof leaves out the string's closing null, so the index is n % 62: a byte
    // of 200 gives 14, the letter o.
    for (unsigned char n : noise) *candidate += kLetters[n % (sizeof kLetters - 1)];
    return true;
}

}  // namespace

FILE* CreateUniqueFile(const std::string& prefix, std::string* createdPath) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate;
        if (!UniqueCandidate(prefix, &candidate)) return nullptr;
        // Created through open() so the kernel applies the umask and any default ACL.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            // The name is taken, so another is drawn, up to 100 times in all. Any other error is
            // treated as final.
            if (errno == EEXIST) continue;
            return nullptr;
        }
        FILE* file = ::fdopen(fd, "wb");
        if (!file) {
            ::close(fd);
            ::unlink(candidate.c_str());
            return nullptr;
        }
        *createdPath = std::move(candidate);
        return file;
    }
    return nullptr;
}

FILE* CreateUnnamedFile(const std::string& folder) {
    // Naming needs the process's descriptor folder; without it the file could never be named.
    static const bool canName = ::access("/proc/self/fd", X_OK) == 0;
    if (!canName) return nullptr;
    // The stream only writes; opening the descriptor for both directions is what allows reading
    // the data back through it.
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    FILE* file = ::fdopen(fd, "wb");
    if (!file) ::close(fd);
    return file;
}

bool LinkUnnamedFile(int fd, const std::string& path) {
    // The proc entry is a link to the open file; AT_SYMLINK_FOLLOW makes linkat name that file
    // rather than the entry. linkat never replaces an existing path but fails with EEXIST, which
    // LinkUniqueName relies on to try another name.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool LinkUniqueName(int fd, const std::string& prefix, std::string* createdPath) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate;
        if (!UniqueCandidate(prefix, &candidate)) return false;
        if (LinkUnnamedFile(fd, candidate)) {
            *createdPath = std::move(candidate);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool IsWritable(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

// "a/b.dds" gives "a", "/b.dds" gives "/" and "b.dds" gives ".".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind(kPathSeparator);
    if (slash == std::string::npos) return ".";
    if (slash == 0) return std::string(1, kPathSeparator);
    return path.substr(0, slash);
}

std::string ExecutablePath() {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        // readlink cuts a long path short without an error and adds no closing null, so a result
        // that fills the buffer may be incomplete. Only a shorter one is accepted: a path of 256
        // bytes is read again with 512.
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace platform

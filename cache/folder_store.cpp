/*
 * Keeps each record as one file under the ac or cas folder of the root. Get treats whatever it
 * cannot open or read as a miss, while a failed Put marks the store down, after which Get answers
 * Unavailable without touching the disk.
 */
#include "cache/folder_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

// write may take only part of the bytes or be interrupted by a signal, so it is repeated until
// nothing is left.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

StoreStatus FolderStore::Get(CacheKind kind, const std::string& name, uint64_t maxBytes, std::string* bytes) {
    if (Down()) return StoreStatus::Unavailable;
    const std::string path = root_ + "/" + KindFolder(kind) + "/" + name;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return StoreStatus::Missing;
    bytes->clear();
    char buffer[1 << 16];
    size_t n = 0;
    bool tooLarge = false;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        // Checked before appending, so *bytes never grows past maxBytes; after Missing it may hold
        // part of a record.
        if (bytes->size() + n > maxBytes) {
            tooLarge = true;
            break;
        }
        bytes->append(buffer, n);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return failed || tooLarge ? StoreStatus::Missing : StoreStatus::Ok;
}

StoreStatus FolderStore::Put(CacheKind kind, const std::string& name, std::string_view bytes) {
    const std::string folder = root_ + "/" + KindFolder(kind);
    if (!platform::CreateFolderWithParents(folder)) return Unavailable("cannot create folder " + folder);
    // In the same folder as the final name, because rename cannot cross file systems; mkstemp
    // fills in the X's in temp itself.
    std::string temp = folder + "/." + name + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return Unavailable("cannot write in " + folder + ": " + std::strerror(errno));
    // Records are read by other users of a shared cache; mkstemp makes the file private.
    ::fchmod(fd, 0644);
    const bool written = WriteAll(fd, bytes);
    // Closed even after a failed write, and the result counts, as some file systems report write
    // errors only here.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temp.c_str(), (folder + "/" + name).c_str()) != 0) {
        // Built before unlink, which may overwrite errno.
        const std::string problem = std::string("cannot write in ") + folder + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return Unavailable(problem);
    }
    return StoreStatus::Ok;
}

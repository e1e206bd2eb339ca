/*
 * Walk resets its per-walk state and hands over to WalkFolder, which recurses through subfolders
 * and appends accepted files to files_. Folders are matched by device and inode rather than by
 * path text, here and in IsFolderBelow. Set root and call LeaveOut before Walk, since neither
 * alters entries already collected.
 */
#include "files/recurse_filelist.h"

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace {

std::string Join(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == platform::kPathSeparator) return folder + name;
    return folder + platform::kPathSeparator + name;
}

// A path outside root keeps its full text rather than a cut-off one.
std::string RelativeTo(const std::string& root, const std::string& fullPath) {
    if (root.empty()) return fullPath;
    // Joining an empty name ends the prefix in a separator, so with '/' root "/a" does not match
    // "/ab/x".
    const std::string prefix = Join(root, "");
    if (fullPath.compare(0, prefix.size(), prefix) != 0) return fullPath;
    return fullPath.substr(prefix.size());
}

}  // namespace

bool IsFolderBelow(const std::string& folder, const std::string& ancestor) {
    platform::FileStatus top, at;
    if (!platform::Stat(ancestor, &top) || !platform::Stat(folder, &at) || !at.isDirectory) return false;
    std::string path = folder;
    for (int depth = 0; depth < 256; ++depth) {
        // Appending ".." lets the system resolve links at each step: a/b, a/b/.., a/b/../.. and so
        // on.
        path = Join(path, "..");
        platform::FileStatus parent;
        if (!platform::Stat(path, &parent)) return false;
        if (parent.device == top.device && parent.inode == top.inode) return true;
        if (parent.device == at.device && parent.inode == at.inode) return false;  // the root
        at = parent;
    }
    return false;
}

RecurseFilelist::RecurseFilelist() { files_.reserve(512); }

RecurseFilelist::~RecurseFilelist() = default;

void RecurseFilelist::Walk(const std::string& folder, const Filter& filter) {
    walked_.clear();
    // Unread covers the latest Walk alone, while files_ and leftOut_ carry over.
    unread_.clear();
    WalkFolder(folder, filter);
    walked_.clear();
}

void RecurseFilelist::LeaveOut(const std::string& folder) {
    platform::FileStatus status;
    if (platform::Stat(folder, &status) && status.isDirectory) leftOut_.emplace(status.device, status.inode);
}

void RecurseFilelist::WalkFolder(const std::string& folder, const Filter& filter) {
    platform::FileStatus status;
    // Cleared so that a stale code is not reported as this failure's reason; ENOENT, such as a
    // dangling link, is passed over silently.
    errno = 0;
    if (!platform::Stat(folder, &status)) {
        // The root is the run's to check; a folder found in a listing that cannot be looked at is lost.
        if (folder != root && errno != ENOENT) unread_.push_back({folder, std::strerror(errno)});
        return;
    }
    if (!status.isDirectory) return;
    // The folder is marked before its entries are visited, so a link back to it from below stops
    // here.
    if (leftOut_.count({status.device, status.inode}) || !walked_.emplace(status.device, status.inode).second) return;

    std::vector<platform::DirEntry> entries;
    errno = 0;
    if (!platform::ListDirectory(folder, &entries)) {
        // EIO stands in when the failed listing left errno at zero.
        unread_.push_back({folder, std::strerror(errno ? errno : EIO)});
        return;
    }
    for (const platform::DirEntry& entry : entries) {
        std::string fullPath = Join(folder, entry.name);
        if (entry.isDirectory) {
            WalkFolder(fullPath, filter);
            continue;
        }
        if (filter && !filter(fullPath)) continue;
        files_.push_back(FileEntry{fullPath, RelativeTo(root, fullPath)});
    }
}

#include "files/recurse_filelist.h"

#include "platform/platform.h"

namespace {

std::string Join(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == platform::kPathSeparator) return folder + name;
    return folder + platform::kPathSeparator + name;
}

// A path outside root keeps its full text rather than a cut-off one.
std::string RelativeTo(const std::string& root, const std::string& fullPath) {
    if (root.empty()) return fullPath;
    const std::string prefix = Join(root, "");
    if (fullPath.compare(0, prefix.size(), prefix) != 0) return fullPath;
    return fullPath.substr(prefix.size());
}

}  // namespace

RecurseFilelist::RecurseFilelist() { files_.reserve(512); }

RecurseFilelist::~RecurseFilelist() = default;

void RecurseFilelist::Walk(const std::string& folder, const Filter& filter) {
    walked_.clear();
    WalkFolder(folder, filter);
    walked_.clear();
}

void RecurseFilelist::WalkFolder(const std::string& folder, const Filter& filter) {
    platform::FileStatus status;
    if (!platform::Stat(folder, &status) || !status.isDirectory) return;
    if (!walked_.emplace(status.device, status.inode).second) return;

    std::vector<platform::DirEntry> entries;
    if (!platform::ListDirectory(folder, &entries)) return;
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

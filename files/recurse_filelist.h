// RecurseFilelist: every file below a root folder, through all levels, that a filter accepts, with
// its full path and its path relative to the root. The walk is depth-first pre-order; each folder's
// entries are taken in platform::ListDirectory order (by name, case ignored). Within one Walk a folder
// already walked (same device and inode) is not entered again, so link loops end; a second Walk
// appends afresh. A folder left out (an output folder inside the input folder) is never entered.
// Unlistable folders contribute nothing; each is kept with the reason (Unread). The filter is asked only
// about files; every folder is entered, hidden ones too. Paths join with platform::kPathSeparator.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct FileEntry {
    std::string fullPath;      // folder as walked, separator, name
    std::string relativePath;  // fullPath without root and the separator after it
};

class RecurseFilelist {
public:
    using Filter = std::function<bool(const std::string& fullPath)>;

    RecurseFilelist();
    virtual ~RecurseFilelist();

    // The root the relative paths are computed against; set before the first Walk.
    std::string root;

    // Appends every accepted file below folder. An empty filter accepts every file.
    void Walk(const std::string& folder, const Filter& filter);

    // Folders with the same device and inode as folder are not entered by this or later Walks.
    void LeaveOut(const std::string& folder);

    size_t Count() const { return files_.size(); }
    // The folders below the root that could not be looked at or listed, with the system's reason.
    struct UnreadFolder {
        std::string path;
        std::string reason;
    };
    const std::vector<UnreadFolder>& Unread() const { return unread_; }
    const FileEntry& At(size_t index) const { return files_[index]; }

private:
    void WalkFolder(const std::string& folder, const Filter& filter);

    std::vector<FileEntry> files_;
    std::vector<UnreadFolder> unread_;
    std::set<std::pair<unsigned long long, unsigned long long>> walked_;  // (device, inode)
    std::set<std::pair<unsigned long long, unsigned long long>> leftOut_;
};

// True when folder lies strictly below ancestor, by device and inode of folder's parents (links
// followed), whatever the texts of the two paths.
bool IsFolderBelow(const std::string& folder, const std::string& ancestor);

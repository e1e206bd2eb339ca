/*
 * Writes an output through a temporary file that takes the final name only when every step
 * succeeded. The order is Open, the Write calls, then Commit; failed_ carries a write error
 * forward to Commit, and Discard is the clean-up shared by reopening, failure and destruction.
 */
#include "batch/container/staged_file.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "batch/container/output_path.h"
#include "platform/platform.h"

void RemoveStagedLeftovers(const std::string& path) {
    const std::string folder = platform::FolderOf(path);
    const std::string prefix = FileNameOf(path) + ".tmp";
    std::vector<platform::DirEntry> entries;
    if (!platform::ListDirectory(folder, &entries)) return;
    for (const platform::DirEntry& entry : entries) {
        // The exact length leaves six characters for the test below: for a.dds the prefix
        // a.dds.tmp has 9, so only names of 15 pass.
        if (entry.isDirectory || entry.name.size() != prefix.size() + 6 || entry.name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        const bool unique = std::all_of(entry.name.begin() + static_cast<long>(prefix.size()), entry.name.end(),
                                        [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
        if (unique) platform::RemoveFile(folder + platform::kPathSeparator + entry.name);
    }
}

StagedFile::~StagedFile() { Discard(); }

void StagedFile::Discard() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (!tempPath_.empty()) platform::RemoveFile(tempPath_);
    tempPath_.clear();
}

StagedFile::OpenResult StagedFile::Open(const std::string& path, std::string* folder) {
    Discard();
    path_ = path;
    failed_ = false;
    bytesWritten_ = 0;

    *folder = platform::FolderOf(path);
    platform::FileStatus status;
    if (!platform::Stat(*folder, &status) || !status.isDirectory) {
        if (!platform::CreateFolderWithParents(*folder)) return OpenResult::FolderFailed;
    }
    // What would stop the final rename is found now, before any work is spent on the file.
    if (platform::Stat(path, &status) && (status.isDirectory || !platform::IsWritable(path))) {
        return OpenResult::FileFailed;
    }
    // Has to come before the new file is created, whose own name would match the pattern.
    RemoveStagedLeftovers(path);
    file_ = platform::CreateUniqueFile(path + ".tmp", &tempPath_);
    return file_ ? OpenResult::Ok : OpenResult::FileFailed;
}

void StagedFile::Write(const void* bytes, size_t size) {
    // The block is written as one item, so a short write returns 0 and counts as failed; zero
    // bytes succeed even with a null pointer.
    if (!file_ || (size > 0 && (!bytes || std::fwrite(bytes, size, 1, file_) != 1))) {
        failed_ = true;
        return;
    }
    bytesWritten_ += size;
}

bool StagedFile::Commit(uint64_t* bytes) {
    if (!file_) return false;
    const bool flushed = std::fflush(file_) == 0 && !std::ferror(file_);
    const bool closed = std::fclose(file_) == 0;
    // fclose ends the stream even when it fails, so the pointer is dropped to keep Discard from
    // closing it twice.
    file_ = nullptr;
    if (failed_ || !flushed || !closed || !platform::RenameFile(tempPath_, path_)) {
        Discard();
        return false;
    }
    // The rename used up this name; clearing it leaves the destructor nothing to remove.
    tempPath_.clear();
    if (bytes) *bytes = bytesWritten_;
    return true;
}

#include "batch/container/staged_file.h"

#include "platform/interrupt.h"
#include "platform/platform.h"

StagedFile::~StagedFile() { Discard(); }

void StagedFile::Discard() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (!tempPath_.empty()) platform::RemoveFile(tempPath_);
    tempPath_.clear();
    platform::ForgetTemporaryFile(slot_);
    slot_ = -1;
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
    file_ = platform::CreateUniqueFile(path + ".tmp", &tempPath_);
    if (!file_) return OpenResult::FileFailed;
    slot_ = platform::RegisterTemporaryFile(tempPath_.c_str());
    return OpenResult::Ok;
}

void StagedFile::Write(const void* bytes, size_t size) {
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
    file_ = nullptr;
    if (failed_ || !flushed || !closed || !platform::RenameFile(tempPath_, path_)) {
        Discard();
        return false;
    }
    tempPath_.clear();
    platform::ForgetTemporaryFile(slot_);
    slot_ = -1;
    if (bytes) *bytes = bytesWritten_;
    return true;
}

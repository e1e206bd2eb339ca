#include "texfile/staged_file.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "texfile/output_path.h"
#include "platform/descriptors.h"
#include "platform/interrupt.h"
#include "platform/platform.h"

namespace {

// The final file name of a temporary file Open made, or empty.
std::string StagedTarget(const std::string& name) {
    constexpr size_t kUnique = 6;
    const size_t tmp = name.size() >= kUnique + 4 ? name.size() - kUnique - 4 : std::string::npos;
    if (tmp == std::string::npos || tmp == 0 || name.compare(tmp, 4, ".tmp") != 0) return {};
    const bool unique = std::all_of(name.end() - kUnique, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
    return unique ? name.substr(0, tmp) : std::string();
}

}  // namespace

std::string TextureOfOutputFile(const std::string& fileName) {
    if (fileName.ends_with(".dxtkvn")) return fileName;
    if (fileName.ends_with(".dds")) return fileName.substr(0, fileName.size() - 4) + ".dxtkvn";
    const size_t mip = fileName.rfind("_mip");
    if (mip == std::string::npos || !fileName.ends_with(".tga") || fileName.size() <= mip + 8) return {};
    const bool digits = std::all_of(fileName.begin() + static_cast<long>(mip) + 4, fileName.end() - 4,
                                    [](char c) { return c >= '0' && c <= '9'; });
    return digits ? fileName.substr(0, mip) + ".dxtkvn" : std::string();
}

void RemoveStagedLeftovers(const std::string& folder, const std::function<bool(const std::string&)>& isOurs) {
    std::vector<platform::DirEntry> entries;
    if (!platform::ListDirectory(folder, &entries)) return;
    for (const platform::DirEntry& entry : entries) {
        if (entry.isDirectory) continue;
        const std::string target = StagedTarget(entry.name);
        if (!target.empty() && isOurs(target)) platform::RemoveFile(folder + platform::kPathSeparator + entry.name);
    }
}

StagedFile::~StagedFile() { Discard(); }

void StagedFile::Discard() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (!tempPath_.empty()) platform::RemoveFile(tempPath_);
    tempPath_.clear();
    platform::ForgetTemporaryFile(slot_);
    slot_ = -1;
    unnamed_ = false;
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
    replaces_ = platform::Stat(path, &status);
    if (replaces_ && (status.isDirectory || !platform::IsWritable(path))) return OpenResult::FileFailed;
    // Written unnamed, so no inode is made while the folder is locked (other writers into it wait
    // on that lock); a name comes once the file is whole (NameUnnamed).
    file_ = platform::CreateUnnamedFile(*folder);
    unnamed_ = file_ != nullptr;
    if (unnamed_) return OpenResult::Ok;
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
    // An unnamed file is named after its stream is closed, through a descriptor of its own.
    int kept = unnamed_ ? platform::DuplicateDescriptor(fileno(file_)) : -1;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    bool placed = !failed_ && flushed && closed;
    if (unnamed_) {
        placed = placed && kept >= 0 && NameUnnamed(kept);
        platform::CloseDescriptor(&kept);
    } else {
        placed = placed && platform::RenameFile(tempPath_, path_);
    }
    if (!placed) {
        Discard();
        return false;
    }
    tempPath_.clear();
    platform::ForgetTemporaryFile(slot_);
    slot_ = -1;
    unnamed_ = false;
    if (bytes) *bytes = bytesWritten_;
    return true;
}

// The final name when it was free at Open and still is; else a temporary name renamed over the file.
// Where the system refuses to name the file, its bytes go to a named temporary file instead.
bool StagedFile::NameUnnamed(int fd) {
    if (!replaces_ && platform::LinkUnnamedFile(fd, path_)) return true;
    if (!platform::LinkUniqueName(fd, path_ + ".tmp", &tempPath_) && !CopyToTemporary(fd)) return false;
    slot_ = platform::RegisterTemporaryFile(tempPath_.c_str());
    return platform::RenameFile(tempPath_, path_);
}

bool StagedFile::CopyToTemporary(int fd) {
    FILE* copy = platform::CreateUniqueFile(path_ + ".tmp", &tempPath_);
    if (!copy) return false;
    char buffer[1 << 16];
    bool copied = true;
    for (int64_t at = 0;;) {
        const int64_t n = platform::ReadAt(fd, buffer, sizeof buffer, at);
        if (n <= 0) {
            copied = n == 0 && static_cast<uint64_t>(at) == bytesWritten_;
            break;
        }
        if (std::fwrite(buffer, static_cast<size_t>(n), 1, copy) != 1) {
            copied = false;
            break;
        }
        at += n;
    }
    copied = std::fflush(copy) == 0 && copied;
    copied = std::fclose(copy) == 0 && copied;
    if (!copied) {
        platform::RemoveFile(tempPath_);
        tempPath_.clear();
    }
    return copied;
}

// StagedFile: one output file written under a temporary name in its final folder and renamed over
// the final path only on Commit, so a failed or interrupted write never leaves a truncated file and
// an older file at that path stays until the new one is complete. Every container writer of the
// batch writes through one. The temporary file is registered for removal on an interrupt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

// Removes the temporary files Open makes for path (path, ".tmp" and six letters or digits) that a
// run or worker ended by force left behind; nothing else. Open does it before it makes its own, so
// two runs writing the same path at the same time are not supported.
void RemoveStagedLeftovers(const std::string& path);
// The same for every file of folder that isLeftover names (a family of files at once).
void RemoveStagedLeftovers(const std::string& folder, const std::function<bool(const std::string&)>& isLeftover);
// Whether name is a temporary file Open makes for a file named fileName.
bool IsStagedLeftover(const std::string& name, const std::string& fileName);

class StagedFile {
public:
    enum class OpenResult { Ok, FolderFailed, FileFailed };

    StagedFile() = default;
    ~StagedFile();  // an uncommitted file is removed
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Creates the folder of path (with parents) if it is missing and opens a temporary file beside
    // path. *folder receives the folder text for the FolderFailed message. FileFailed also when an
    // existing file at path could not be replaced (read-only, a folder, or its folder not writable).
    OpenResult Open(const std::string& path, std::string* folder);
    // Every write is checked; a failure, or Fail, is kept and makes Commit fail.
    void Write(const void* bytes, size_t size);
    void Fail() { failed_ = true; }
    // Closes and renames into place. False, with the temporary file removed and any earlier file at
    // path untouched, if any write failed. *bytes, when given, receives the size put in place.
    bool Commit(uint64_t* bytes = nullptr);

private:
    void Discard();

    std::string path_, tempPath_;
    FILE* file_ = nullptr;
    bool failed_ = false;
    uint64_t bytesWritten_ = 0;
    int slot_ = -1;  // the temporary file's interrupt registration
};

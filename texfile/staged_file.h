// StagedFile: one output file written apart in its final folder and put at the final path only on
// Commit, so a failed or interrupted write never leaves a truncated file and an older file at that
// path stays until the new one is complete. Every container writer of the batch writes through
// one. The file is written unnamed (platform::CreateUnnamedFile) and given its name on Commit: a
// new one its final name, one that replaces a file a temporary name renamed over it. Where the
// file system has no unnamed files, it is written under a temporary name, registered for removal
// on an interrupt, and renamed over the final path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

// Temporary files that a run or worker ended by force left behind: Open makes them as the path,
// ".tmp" and six letters or digits. RemoveStagedLeftovers removes those of folder whose final
// file name isOurs accepts, and nothing else, in one listing of the folder.
void RemoveStagedLeftovers(const std::string& folder, const std::function<bool(const std::string&)>& isOurs);
// The texture file name whose build writes fileName (the texture itself, its ".dds" copy or a
// "_mipN.tga" preview); empty for any other name.
std::string TextureOfOutputFile(const std::string& fileName);

class StagedFile {
public:
    enum class OpenResult { Ok, FolderFailed, FileFailed };

    StagedFile() = default;
    ~StagedFile();  // an uncommitted file is removed
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Creates the folder of path (with parents) if it is missing and opens the file to be written
    // (see above). *folder receives the folder text for the FolderFailed message. FileFailed also when an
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
    bool NameUnnamed(int fd);
    bool CopyToTemporary(int fd);

    std::string path_, tempPath_;
    FILE* file_ = nullptr;
    bool failed_ = false;
    bool unnamed_ = false;  // written through CreateUnnamedFile: no temporary name until Commit
    bool replaces_ = false;  // a file was at the path when it was opened
    uint64_t bytesWritten_ = 0;
    int slot_ = -1;  // the temporary file's interrupt registration
};

// What a file is now, to the nanosecond, for telling whether it changed since it was read; giving
// a file the time a write would; appending to a file that only a regular file of our own may be.
// Nothing throws: failures are false results or -1.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct FileState {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t modifiedNs = 0, changedNs = 0;  // since 1 January 1970 UTC
    bool operator==(const FileState&) const = default;
};

// False unless path is a regular file; with followLinks false a link is not followed (and so is
// not a regular file).
bool StatRegularFile(const std::string& path, FileState* out, bool followLinks = true);
// The clock the states' times are read on, now.
int64_t NowNs();
// Gives path the current time as its modification time, as a write would.
bool TouchFile(const std::string& path);
// Opens path for appending, made (with its folders) when missing, never through a link nor into
// anything but a regular file, without blocking; -1 otherwise.
int OpenForAppend(const std::string& path);

}  // namespace platform

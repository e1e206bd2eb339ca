// Operating-system calls behind one small interface (POSIX here; a Windows file may sit beside it).
// Paths are 8-bit byte strings; the separator is kPathSeparator. Times are signed 64-bit seconds
// since 1970 UTC. Nothing throws: failures are false results.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

constexpr char kPathSeparator = '/';

struct FileStatus {
    int64_t modifiedTime = 0;  // seconds since 1 January 1970 UTC
    int64_t size = 0;
    bool isDirectory = false;
    bool isRegular = false;  // a plain file: no folder, FIFO, socket or device
    uint64_t device = 0;
    uint64_t inode = 0;
};

// 64-bit status of path, following links. False if it does not exist or cannot be read.
bool Stat(const std::string& path, FileStatus* out);

// Creates folder and every missing parent; a folder that already exists counts as success.
bool CreateFolderWithParents(const std::string& folder);

// Asks the file system to keep the folders later made in folder apart from it and from each other
// (where it can: on ext4 the mark chattr +T sets, which puts each in a block group of its own
// choosing). Its result is only informative.
bool SpreadSubfolders(const std::string& folder);

struct DirEntry {
    std::string name;
    bool isDirectory = false;  // a link to a folder counts as a folder
};

// The entries of folder without "." and "..", sorted by name with ASCII case ignored and ties broken
// by bytes, so listings are reproducible. False if the folder cannot be listed.
bool ListDirectory(const std::string& folder, std::vector<DirEntry>* out);

// Removes a file; its result is only informative.
bool RemoveFile(const std::string& path);

// Renames from over to, replacing to if it exists (same file system).
bool RenameFile(const std::string& from, const std::string& to);

// Creates a new file named prefix followed by six random characters, for writing, with the default
// permissions (0666 less the umask). Never opens an existing file. Null on failure.
FILE* CreateUniqueFile(const std::string& prefix, std::string* createdPath);

// Opens a file with no name in folder for writing (and reading back), with the default
// permissions; a process that ends before naming it leaves nothing. Creating it takes no hold of
// the folder, which many processes writing into one folder otherwise queue for. Null where the file
// system has no such files (the caller then writes a named temporary file).
FILE* CreateUnnamedFile(const std::string& folder);
// Gives the unnamed file open as fd the name path; false with errno EEXIST when path exists.
bool LinkUnnamedFile(int fd, const std::string& path);
// Gives it the name prefix followed by six random characters, never an existing file's.
bool LinkUniqueName(int fd, const std::string& prefix, std::string* createdPath);

// True when this process may open the existing file at path for writing. A read-only file is one
// that a pipeline (or a version-control checkout) marked as not to be replaced.
bool IsWritable(const std::string& path);

// Full path of the running executable, or empty.
std::string ExecutablePath();

// The folder part of path: "." when it has none, the separator alone for a file in the root.
std::string FolderOf(const std::string& path);

}  // namespace platform

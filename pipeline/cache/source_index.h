// SourceIndex: what this machine already learnt of its source files, so that an unchanged source
// is not read again to make its key (as ccache's direct mode does). A file is known by its device
// and inode; its record holds the size and the modification and change times (nanoseconds) seen
// when its bytes were hashed, and their SHA-256. A record is trusted only while all of these are
// the same, and is only made when they did not move while the file was read and its change time
// lies well before the reading: a later write always moves the change time, which no program can
// set back. Facts (the pixel size a quiet decode gave) are kept by digest and by the image
// libraries that found them. No path enters the index.
// The file is a log of lines, each with a check value, appended with one write each, so several
// processes and runs may share it; a torn or foreign line is ignored, the last record of a file
// counts, and Load rewrites the file (temp and rename) when most of its lines are stale. Only the
// newest 16 MiB are read (an older part is dropped by that rewrite). The index is never read or
// written through a symbolic link, nor opened blocking (a FIFO is no index). Losing the file
// loses nothing but time.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "pipeline/cache/cache_entry.h"
#include "platform/file_state.h"

// A source file's identity, size and times to the nanosecond.
using SourceStat = platform::FileState;
// False when the file cannot be looked at.
bool StatSource(const std::string& path, SourceStat* stat);
// The SHA-256 of the file's bytes; *stands tells whether its state (*stat) may stand for them from
// now on: it did not move while the file was read, and its times have settled.
bool HashSource(const std::string& path, std::string* digest, SourceStat* stat, bool* stands);
// True when path still is what stat saw, as a standing state allows to say of its bytes.
bool SameSource(const std::string& path, const SourceStat& stat);

class SourceIndex {
public:
    // libraries names the image libraries this process decodes with (facts of others are not used).
    SourceIndex(std::string path, std::string libraries);

    // The digest of path's bytes, from the index when its record still holds, else by reading the
    // file (remembered when it may be). *trusted tells whether the file's state can later stand
    // for its bytes (SameSource); *known, when given, that the digest is the index's (not read).
    // False when the file cannot be read.
    bool Digest(const std::string& path, std::string* digest, SourceStat* stat, bool* trusted, bool* known = nullptr);

    bool FindFacts(const std::string& digest, SourceFacts* facts);
    void RememberFacts(const std::string& digest, const SourceFacts& facts);

private:
    struct Known {
        SourceStat stat;
        std::string digest;
    };
    void Load();
    void Append(const std::string& line);

    std::string path_;
    std::string libraries_;
    bool loaded_ = false;
    std::unordered_map<std::string, Known> files_;        // by device and inode
    std::unordered_map<std::string, SourceFacts> facts_;  // by digest and libraries
};

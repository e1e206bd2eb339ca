// One image of a run as a task and its result. The task carries what the run decided without the
// pixels: the image's place in the run, its paths and names. The result is the whole outcome of the
// image's turn: which list it joins, its log, and the files it wrote (each renamed into place).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "batch/log/log.h"
#include "cache/cache_settings.h"

struct ImageTask {
    size_t index = 0;  // place in the run's list
    std::string fullPath;
    std::string relativePath;  // below the input folder, as the lister gives it
    std::string baseName;      // the file name without the text from its last "." on
    std::string outputPath;    // the texture's path
    bool writeDds = false;     // a DDS copy beside the texture (--dds)
    CacheSettings cache;       // the run's texture cache (--cache); no location: none
};

enum class ImageOutcome : uint32_t { Error = 0, Skipped = 1, Processed = 2 };

struct WrittenFile {
    std::string path;
    uint64_t bytes = 0;
    bool operator==(const WrittenFile&) const = default;
};

struct ImageResult {
    ImageOutcome outcome = ImageOutcome::Error;
    std::vector<LogPiece> log;
    std::vector<WrittenFile> files;  // the texture first, its DDS copy, then previews in level order
    bool fromCache = false;          // written from the texture cache (--cache), not built
    std::string cacheProblem = {};   // why the cache could not be used for this image; empty: it could
};

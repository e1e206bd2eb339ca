// One image of a run as a task and its result. The task carries what the run decided without the
// pixels: the image's place in the run, its paths and names. The result is the whole outcome of the
// image's turn: which list it joins, its log, and the files it wrote (each renamed into place).
// A run with a report also measures each image while it is at hand: the result's report part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "log/log.h"
#include "platform/file_state.h"
#include "store/cache_settings.h"

// What the run's own look into the cache found of a source it could not decide there
// (DecideFromCache, load_and_build.h): its digest as read, the file's state then, and the facts;
// the turn takes them instead of reading the source again and goes straight to the decode.
struct SourceLookup {
    std::string digest;
    platform::FileState stat;
    bool statStands = false;  // the state stands for the bytes (ImageCache::SourceRead)
    bool fromIndex = false;   // the digest is the index's word
    bool factsFound = false;
    int32_t width = 0, height = 0;  // the facts, when found
};

struct ImageTask {
    size_t index = 0;  // place in the run's list
    std::string fullPath;
    std::string relativePath;  // below the input folder, as the lister gives it
    std::string baseName;      // the file name without the text from its last "." on
    std::string outputPath;    // the texture's path
    bool writeDds = false;     // a DDS copy beside the texture (--dds)
    bool escapeNames = false;  // the log shows names escaped (SetNameEscaping)
    bool explain = false;      // a last log line saying where the options came from (--explain)
    std::string pictureFolder{};  // with a report: where the image's pictures go; empty: no report part
    CacheSettings cache;       // the run's texture cache (--cache); no location: none
    int32_t threads = 1;       // threads its build may split its levels across (same bytes for any)
    std::optional<SourceLookup> lookup{};  // set by the run's own look into the cache
};

// Abandoned: the run was interrupted while the image was under way; it joins no list.
enum class ImageOutcome : uint32_t { Error = 0, Skipped = 1, Processed = 2, Abandoned = 3 };

struct WrittenFile {
    std::string path;
    uint64_t bytes = 0;
    bool operator==(const WrittenFile&) const = default;
};

// One level as written, decoded with our decoder and compared with the level's pixels just before
// encoding: what block compression lost. psnr is infinite when nothing was lost.
struct LevelReport {
    int32_t width = 0, height = 0;
    uint64_t bytes = 0;  // of the level's blocks
    double psnr = 0;     // dB over R, G, B and A
    uint32_t maxError = 0;
    bool operator==(const LevelReport&) const = default;
};

// The --dds copy when it is not the texture's own classic copy (DdsFormat, DdsSrgb): its DXGI
// format's name, and its level 0 decoded and compared with level 0's pixels before encoding, over
// the channels the format holds (R for BC4, R and G for BC5, else R, G, B and A, as the texture's
// level is: a BC1 copy of an image with alpha counts the alpha it drops).
struct DdsCopyReport {
    std::string format;  // "BC7_UNORM_SRGB"; empty: the classic copy, or none
    double psnr = 0;
    uint32_t maxError = 0;
    bool operator==(const DdsCopyReport&) const = default;
};

// Where one picture lies in an image's picture sheet; width 0: not in it.
struct SheetPart {
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const SheetPart&) const = default;
};

// A second file of the same parts at full size, for the report's viewer (empty name: none).
struct FullPictures {
    std::string file;
    SheetPart source, level0, chain, heat;
    bool operator==(const FullPictures&) const = default;
};

// The report part of an image that was loaded. Its pictures are parts of one picture sheet, a file
// in the task's picture folder (empty name: none written); no texture: no decoded pictures.
struct ImageReport {
    std::string chosenBy;        // "rule 2 (IfWidthGtEq 16)", "section [rock]" or "defaults"
    std::string changedOptions;  // "NumMips=1 HighQuality=no": values that differ from the run's defaults
    uint64_t optionsHash = 0;    // of every option value
    int32_t sourceWidth = 0, sourceHeight = 0;
    int32_t dxtType = 0;  // 1, 3 or 5 once a texture was written; 0 before
    std::vector<LevelReport> levels;
    std::string sheet;
    SheetPart source, level0, chain, heat;  // level0 is the chain's first level
    FullPictures full;
    double milliseconds = 0;  // the image's turn from loading on
    DdsCopyReport ddsCopy;    // once a texture was written
    bool operator==(const ImageReport&) const = default;
};

struct ImageResult {
    ImageOutcome outcome = ImageOutcome::Error;
    std::vector<LogPiece> log;
    std::vector<WrittenFile> files;  // the texture first, its DDS copy, then previews in level order
    std::optional<ImageReport> report{};  // only when the task has a picture folder and the image loaded
    bool fromCache = false;          // written from the texture cache (--cache), not built
    std::string cacheProblem = {};   // why the cache could not be used for this image; empty: it could
};

// BatchConverter: one conversion run over one input folder, performed entirely inside construction.
// It loads the rules file, lists every source image below the input folder, and for each image in
// list order decides (up to date, load, options, Skip, size) and builds its texture. Every decision
// is a log text through Log; each image ends in exactly one of the caller's three lists as its path
// relative to the input folder. At most one job runs at a time: a job constructed while another is
// current does nothing at all. The stop flag is read before each image. Nothing throws.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "batch/log.h"
#include "rules/rule_selection.h"
#include "rules/texture_options.h"

using ResultList = std::vector<std::string>;
struct FileEntry;

class BatchConverter {
public:
    BatchConverter(const std::string& inputFolder, const std::string& rulesPath,
                   const std::string& outputFolder, bool windowMode, bool dateCheck,
                   bool preserveHierarchy, const volatile uint8_t* stopFlag, ResultList* errorFiles,
                   ResultList* skippedFiles, ResultList* processedFiles);
    ~BatchConverter();
    BatchConverter(const BatchConverter&) = delete;
    BatchConverter& operator=(const BatchConverter&) = delete;

    // The one log sink of batch conversion: printf-style, nothing added (no line break, no time
    // stamp, no colour codes on standard output); a text without "\n" is continued by the next.
    void Log(LogColour colour, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void LogV(LogColour colour, const char* format, va_list args);
    // Writes text as it is (never as a format): library messages, rule comments.
    void LogText(LogColour colour, const char* text);

    // The texture path of an image; logs the red fallback line when the path cannot be split.
    std::string MakeOutputPath(const std::string& baseName, const std::string& relativePath);
    // True when the texture exists and is at least as new as the source and the rules file.
    bool IsUpToDate(const std::string& outputPath, const std::string& sourcePath);
    // Replaces options by the first matching rule (logging its comment) and returns true, or false.
    bool MatchRule(TextureOptions& options, const char* fullPath, const char* name, int32_t width,
                   int32_t height);

    // The job that has claimed the process, or null.
    static BatchConverter* Current();

    enum class ImageOutcome { Error, Skipped, Processed };

private:
    bool Claim();
    bool Prepare(const std::string& inputFolder);
    void LoadRules();
    // One image's whole turn: its progress line, every test, the build. Returns the list it joins.
    ImageOutcome TreatImage(size_t index, size_t count, const FileEntry& file);
    ImageOutcome LoadAndBuild(const FileEntry& file, const std::string& baseName,
                              const std::string& outputPath);

    bool windowMode = false;
    bool dateCheck = false;
    bool preserveHierarchy = false;
    TextureOptions defaultOptions;
    std::string outputFolder;
    std::string rulesPath;
    int64_t rulesFileTime = 0;
    RuleSet rules;
    bool claimed_ = false;
};

// True when path ends, in any letter case, with a source image extension.
bool IsSourceImage(const std::string& path);

// The image library's error hook: the current job's log in red, as text; nothing without a job.
void ReportImageError(const char* text);

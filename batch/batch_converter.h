// BatchConverter: one conversion run over one input folder, performed entirely inside construction.
// It loads the rules file, lists every source image below the input folder, and for each image in
// list order decides (up to date, load, options, Skip, size) and builds its texture. Every decision
// is a log line through Log; each image ends in exactly one of the caller's three lists as its path
// relative to the input folder. At most one job runs at a time: a job constructed while another is
// current does nothing at all. The stop flag is read before each image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "batch/log.h"
#include "rules/rule_selection.h"
#include "rules/texture_options.h"

using ResultList = std::vector<std::string>;

class BatchConverter {
public:
    BatchConverter(const std::string& inputFolder, const std::string& rulesPath,
                   const std::string& outputFolder, bool windowMode, bool dateCheck,
                   bool preserveHierarchy, const volatile uint8_t* stopFlag, ResultList* errorFiles,
                   ResultList* skippedFiles, ResultList* processedFiles);
    ~BatchConverter();
    BatchConverter(const BatchConverter&) = delete;
    BatchConverter& operator=(const BatchConverter&) = delete;

    // The one log sink of batch conversion: printf-style, at most 2046 characters, nothing added.
    void Log(LogColour colour, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Writes text as it is (never as a format).
    void LogText(LogColour colour, const char* text);

    std::string MakeOutputPath(const std::string& baseName, const std::string& relativePath);
    bool IsUpToDate(const std::string& outputPath, const std::string& sourcePath);
    bool MatchRule(TextureOptions& options, const char* fullPath, const char* name, int32_t width,
                   int32_t height);

    static BatchConverter* Current();

private:
    void LoadRules();
    void TreatFile(size_t index, size_t count, const std::string& fullPath, const std::string& relativePath,
                   ResultList* errorFiles, ResultList* skippedFiles, ResultList* processedFiles);

    bool windowMode = false;
    bool dateCheck = false;
    bool preserveHierarchy = false;
    TextureOptions defaultOptions;
    std::string outputFolder;
    std::string rulesPath;
    int64_t rulesFileTime = 0;
    RuleSet rules;
};

// True when path ends, in any letter case, with a source image extension.
bool IsSourceImage(const std::string& path);

// BatchConverter: one conversion run over one input folder, performed entirely inside construction.
// It loads the rules file, lists every source image below the input folder and runs the list as a
// plan of image tasks (run_plan.h): each image's first steps and tests here, its loading and
// building in this process or, with more than one job, in worker processes (worker_runner.h).
// Either way the log, the result lists and the files are the same. At most one job runs at a time:
// a job constructed while another is current does nothing at all. Nothing throws.
//
// Everything the job shows goes to the status it is given (run_status.h): its own texts (the rules
// file, the folders) at once, each image's texts as part of that image's log, which the plan
// delivers in image order. The status must outlive the job.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>

#include "log/log.h"
#include "run/run_plan.h"
#include "run/run_status.h"

struct RunOptions {
    // Worker processes; 0: one per core; 1: every image in this process, which is also what every
    // run does in a program that does not serve workers (WorkerProcessesAllowed).
    int jobs = 0;
    int imageTimeoutSeconds = 0;  // a worker that takes longer on one image is ended; 0: no limit
    // A missing input folder is a red line and a run that did not start; an image that replaces an
    // earlier image's texture gets a yellow line (RunSummary::replacedTextures).
    bool strict = false;
    bool writeDds = false;  // a <name>.dds copy beside every texture
    // Bytes the images under way in worker processes may need at once; 0: the memory available
    // when the run starts (memory_budget.h).
    uint64_t maxMemory = 0;
    bool explain = false;   // each loaded image's log ends with where its options came from
    // With a folder, each image is measured while it is built and its pictures go there
    // (ImageResult::report); the observer sees every image's result in list order.
    std::string pictureFolder{};
    ResultObserver onResult{};
    // The texture cache; a cache that cannot be used is one yellow line after the images.
    CacheSettings cache = {};
    // Only the images of shard shardIndex of shardCount, by a stable hash of the texture's path
    // below the output folder; the run's numbering counts the shard's own images.
    int shardIndex = 0;
    int shardCount = 1;
};

// The job count a run with jobs 0 uses: the cores this process may run on.
int DefaultJobCount();

class BatchConverter {
public:
    BatchConverter(const std::string& inputFolder, const std::string& rulesPath,
                   const std::string& outputFolder, RunStatus& status, bool dateCheck,
                   bool preserveHierarchy, const volatile uint8_t* stopFlag, ResultList* errorFiles,
                   ResultList* skippedFiles, ResultList* processedFiles, RunOptions options = {});
    ~BatchConverter();
    BatchConverter(const BatchConverter&) = delete;
    BatchConverter& operator=(const BatchConverter&) = delete;

    // The one log sink of batch conversion: printf-style, nothing added (no line break, no time
    // stamp, no colour codes); a text without "\n" is continued by the next.
    // It writes to the log of the image being treated in this process, else the job's own.
    void Log(LogColour colour, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Writes text as it is (never as a format): library messages, rule comments.
    void LogText(LogColour colour, const char* text);

    // The texture path of an image; logs the red fallback line when the path cannot be split.
    std::string MakeOutputPath(const std::string& baseName, const std::string& relativePath);
    // True when the texture exists and is at least as new as the source and the rules file.
    bool IsUpToDate(const std::string& outputPath, const std::string& sourcePath);

    // The job that has claimed the process, or null.
    static BatchConverter* Current();

    // False when the run could not start (no folder, no rules file): nothing was treated.
    bool Started() const { return started_; }
    const RunSummary& Summary() const { return summary_; }

private:
    bool Claim();
    bool Prepare(const std::string& inputFolder, bool strict);
    ImageLog& Sink();

    PlanSettings settings_;
    std::string rulesPath;
    bool claimed_ = false;
    bool started_ = false;
    RunSummary summary_;
    // The job's own texts, delivered as they are written; current while the job is.
    ImageLog jobLog_;
    std::optional<CurrentImageLogScope> jobLogCurrent_;
};

// True when path ends, in any letter case, with a source image extension.
bool IsSourceImage(const std::string& path);
// The lister's root for an input folder, and whether the image at path is in the run's shard.
std::string ListRoot(const std::string& inputFolder);
bool InShard(const RunOptions& options, bool preserveHierarchy, const std::string& root, const std::string& path);

// BatchConverter: one conversion run over one input folder, performed entirely inside construction.
// It loads the rules file, lists every source image below the input folder, and for each image in
// list order decides (up to date, load, options, Skip, size) and builds its texture. Every decision
// is a log text through Log; each image ends in exactly one of the caller's three lists as its path
// relative to the input folder. At most one job runs at a time: a job constructed while another is
// current does nothing at all. The stop flag is read before each image. Nothing throws.
//
// With more than one job in its ParallelSettings, the run hands the loading and building of images
// to worker processes of this executable (worker_pool.h) and emits each image's log, all of it
// together, in image order as soon as that image and every one before it are done: standard
// output, the lists and the files are the same as a run in this process. An image whose worker
// dies gets a red line and the error list, and the run goes on.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "batch/log.h"
#include "rules/rule_selection.h"
#include "rules/texture_options.h"

using ResultList = std::vector<std::string>;
struct FileEntry;
class RecurseFilelist;
class WorkerPool;

struct ParallelSettings {
    // Worker processes; 0: one per core; 1: every image in this process, which is also what every
    // run does in a program that does not serve workers (WorkerProcessesAllowed).
    int jobs = 0;
    int imageTimeoutSeconds = 0;  // a worker that takes longer on one image is ended; 0: no limit
};

// The job count a run with jobs 0 uses: the cores this process may run on.
int DefaultJobCount();

class BatchConverter {
public:
    BatchConverter(const std::string& inputFolder, const std::string& rulesPath,
                   const std::string& outputFolder, bool windowMode, bool dateCheck,
                   bool preserveHierarchy, const volatile uint8_t* stopFlag, ResultList* errorFiles,
                   ResultList* skippedFiles, ResultList* processedFiles, ParallelSettings parallel = {});
    // A worker process's job: claims the process and loads the rules file once, then treats the
    // images it is handed with TreatForWorker. Its log goes the command-line route.
    struct ForWorker {};
    BatchConverter(const std::string& rulesPath, ForWorker);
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

    // False when the run could not start (no folder, no rules file): nothing was treated.
    bool Started() const { return started_; }

    // A worker's turn for one image that the run found in need of a build: load, options, size
    // tests and build, as the last steps of an image's turn in this process.
    ImageOutcome TreatForWorker(const std::string& fullPath, const std::string& baseName,
                                const std::string& outputPath);

private:
    // What an image's first steps found: its names, and the outcome if they decided it.
    struct ImageStart {
        std::string baseName;
        std::string outputPath;
    };
    struct ResultLists {
        ResultList* errors;
        ResultList* skipped;
        ResultList* processed;
        void Add(ImageOutcome outcome, const std::string& relativePath) const;
    };

    bool Claim();
    void Emit(LogColour colour, std::string_view text);
    bool Prepare(const std::string& inputFolder);
    void LoadRules();
    // One image's whole turn: its progress line, every test, the build. Returns the list it joins.
    ImageOutcome TreatImage(size_t index, size_t count, const FileEntry& file);
    // The turn in three steps: progress line and output path; the tests that need no image (path
    // lengths, up to date), true when one decided *outcome; then loading and building.
    ImageStart BeginImage(size_t index, size_t count, const FileEntry& file);
    bool DecidedBeforeLoad(const FileEntry& file, const ImageStart& start, ImageOutcome* outcome);
    ImageOutcome LoadAndBuild(const std::string& fullPath, const std::string& baseName,
                              const std::string& outputPath);
    // The images in worker processes (parallel_run.cpp).
    class ParallelRun;
    void RunInWorkers(const RecurseFilelist& files, WorkerPool& pool, const volatile uint8_t* stopFlag,
                      const ResultLists& lists, ParallelSettings parallel);

    bool windowMode = false;
    bool dateCheck = false;
    bool preserveHierarchy = false;
    TextureOptions defaultOptions;
    std::string outputFolder;
    std::string rulesPath;
    int64_t rulesFileTime = 0;
    RuleSet rules;
    bool claimed_ = false;
    bool started_ = false;
    bool workerRulesLoaded_ = false;
    // While set, this job's log texts are collected here instead of being emitted.
    ImageLog* imageLog_ = nullptr;
};

// True when path ends, in any letter case, with a source image extension.
bool IsSourceImage(const std::string& path);

// The image library's error hook: the current job's log in red, as text; nothing without a job.
void ReportImageError(const char* text);

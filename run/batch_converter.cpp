#include "run/batch_converter.h"

#include <algorithm>
#include <atomic>
#include <string_view>

#include "texfile/output_path.h"
#include "pipeline/load_and_build.h"
#include "run/image_runner.h"
#include "run/memory_budget.h"
#include "run/worker_process.h"
#include "run/worker_runner.h"
#include "store/digest.h"
#include "pipeline/cache/image_cache.h"
#include "files/recurse_filelist.h"
#include "platform/interrupt.h"
#include "platform/descriptors.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace {

// The one live job. Claimed with a compare-and-swap so two jobs started at once cannot both run.
std::atomic<BatchConverter*> currentJob{nullptr};

}  // namespace

// The lister's root: the folder text without trailing separators (a lone "/" stays).
std::string ListRoot(const std::string& inputFolder) {
    std::string root = inputFolder;
    while (root.size() > 1 && root.back() == platform::kPathSeparator) root.pop_back();
    return root;
}

// The texture's path below the output folder decides, so images that write one texture share a
// shard and a new file moves no other.
bool InShard(const RunOptions& options, bool preserveHierarchy, const std::string& root, const std::string& path) {
    if (options.shardCount <= 1) return true;
    const bool below = path.size() > root.size() && path.compare(0, root.size(), root) == 0;
    const std::string relative = below ? path.substr(root.size() + (root.size() > 1 ? 1 : 0)) : path;
    const std::string texture =
        ComposeOutputPath("", BaseNameOf(FileNameOf(path)), relative, preserveHierarchy).path;
    const uint64_t hash = std::stoull(Sha256Hex(texture).substr(0, 16), nullptr, 16);
    return hash % static_cast<uint64_t>(options.shardCount) == static_cast<uint64_t>(options.shardIndex);
}

namespace {

// A run report's folder from its picture folder (DIR/img); empty without a report.
std::string ReportFolder(const std::string& pictureFolder) {
    const size_t slash = pictureFolder.rfind(platform::kPathSeparator);
    return slash == std::string::npos ? std::string() : pictureFolder.substr(0, slash);
}

// Under strict, the folders the walk could not read are said, each with the reason.
void SayUnreadFolders(BatchConverter& job, const RecurseFilelist& files, bool strict) {
    if (!strict) return;
    for (const RecurseFilelist::UnreadFolder& folder : files.Unread()) {
        job.Log(kLogRed, "  Could not read folder '%s' (%s)\n", Shown(folder.path).c_str(), folder.reason.c_str());
    }
}

}  // namespace

bool IsSourceImage(const std::string& path) {
    static constexpr const char* kExtensions[] = {".bmp", ".dds", ".gif", ".jpe", ".jp2", ".jpg",
                                                  ".pic", ".png", ".tga", ".tif", ".jpeg", ".tiff"};
    return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                       [&](const char* ext) { return EndsWithCaseless(path, ext); });
}

int DefaultJobCount() { return platform::ProcessorCount(); }

BatchConverter* BatchConverter::Current() { return currentJob.load(); }

BatchConverter::BatchConverter(const std::string& inputFolder, const std::string& rulesPath,
                               const std::string& outputFolder, RunStatus& status, bool dateCheck,
                               bool preserveHierarchy, const volatile uint8_t* stopFlag, ResultList* errorFiles,
                               ResultList* skippedFiles, ResultList* processedFiles, RunOptions options) {
    if (!Claim()) return;
    settings_.outputFolder = outputFolder;
    settings_.dateCheck = dateCheck;
    settings_.preserveHierarchy = preserveHierarchy;
    settings_.strict = options.strict;
    platform::ClearStopNow();
    settings_.interrupt = platform::InterruptFlag();
    settings_.writeDds = options.writeDds;
    settings_.explain = options.explain;
    settings_.pictureFolder = options.pictureFolder;
    settings_.cache = options.cache;
    ResetProcessImageCache();
    this->rulesPath = rulesPath;
    jobLog_.SetListener([&status](const LogPiece& piece) { status.RunLine(piece); });
    jobLogCurrent_.emplace(jobLog_);
    RouteImageTextsToLog();
    SetNameEscaping(platform::IsTerminal(1));

    if (!Prepare(inputFolder, options.strict)) return;
    RunRules rules;
    if (!rules.Load(rulesPath)) {
        Log(kLogRed, "  Could not open rules file\n");
        return;
    }
    started_ = true;

    RecurseFilelist files;
    files.root = ListRoot(inputFolder);
    // Else each run would take the textures, copies and previews of the one before for images.
    if (IsFolderBelow(outputFolder, files.root)) files.LeaveOut(outputFolder);
    // And the report's pictures of the one before (the report folder holds its picture folder).
    if (const std::string reportFolder = ReportFolder(options.pictureFolder);
        !reportFolder.empty() && IsFolderBelow(reportFolder, files.root)) {
        files.LeaveOut(reportFolder);
    }
    const auto listed = [&](const std::string& path) {
        return IsSourceImage(path) && InShard(options, preserveHierarchy, files.root, path);
    };
    const ResultLists lists{errorFiles, skippedFiles, processedFiles};
    if (!WorkerProcessesAllowed()) options.jobs = 1;
    if (options.jobs == 0) options.jobs = DefaultJobCount();
    settings_.jobs = options.jobs;
    if (options.jobs > 1) {
        const uint64_t budget = options.maxMemory != 0 ? options.maxMemory : AvailableMemory();
        // A run with a report decodes every image for its pictures: no cache is asked first.
        const CacheSettings askCache = options.pictureFolder.empty() ? options.cache : CacheSettings{};
        WorkerRunner runner(WorkerProgram(), rules, options.jobs, options.imageTimeoutSeconds, budget, askCache);
        // Starting a worker takes longer than listing many folders: one starts for each image
        // found, up to the job count, so they are ready when the walk ends. With the date check
        // most images of a rebuild may need none, and with the cache asked first maybe no image
        // needs one: workers start when one does.
        files.Walk(files.root, [&](const std::string& path) {
            if (!listed(path)) return false;
            if (!dateCheck) runner.StartAhead();
            return true;
        });
        SayUnreadFolders(*this, files, options.strict);
        summary_ = RunPlan(settings_, files, runner, status, stopFlag, lists, options.onResult);
    } else {
        LocalRunner runner(rules);
        files.Walk(files.root, listed);
        SayUnreadFolders(*this, files, options.strict);
        summary_ = RunPlan(settings_, files, runner, status, stopFlag, lists, options.onResult);
    }
    if (options.strict) summary_.unreadFolders = files.Unread().size();
    ResetProcessImageCache();
}

BatchConverter::~BatchConverter() {
    jobLogCurrent_.reset();
    if (claimed_) currentJob.store(nullptr);
}

bool BatchConverter::Claim() {
    BatchConverter* none = nullptr;
    claimed_ = currentJob.compare_exchange_strong(none, this);
    return claimed_;
}

// Folder texts and the rules file's time. False when the run cannot go on.
bool BatchConverter::Prepare(const std::string& inputFolder, bool strict) {
    if (inputFolder.empty()) {
        Log(kLogRed, "  No input folder given\n");
        return false;
    }
    if (settings_.outputFolder.empty()) {
        Log(kLogRed, "  No output folder given\n");
        return false;
    }
    platform::FileStatus status;
    if (!platform::Stat(rulesPath, &status) || status.isDirectory) {
        Log(kLogRed, "  Could not open rules file\n");
        return false;
    }
    if (!status.isRegular) {
        Log(kLogRed, "  Not a regular file: %s\n", Shown(rulesPath).c_str());
        return false;
    }
    settings_.rulesFileTime = status.modifiedTime;
    if (strict && !(platform::Stat(inputFolder, &status) && status.isDirectory)) {
        Log(kLogRed, "  Could not open input folder '%s'\n", Shown(inputFolder).c_str());
        return false;
    }
    return true;
}

ImageLog& BatchConverter::Sink() {
    ImageLog* current = CurrentImageLog();
    return current ? *current : jobLog_;
}

std::string BatchConverter::MakeOutputPath(const std::string& baseName, const std::string& relativePath) {
    return ::MakeOutputPath(settings_, baseName, relativePath, Sink());
}

bool BatchConverter::IsUpToDate(const std::string& outputPath, const std::string& sourcePath) {
    return ::IsUpToDate(settings_, outputPath, sourcePath, Sink());
}

void BatchConverter::Log(LogColour colour, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Sink().LogV(colour, format, args);
    va_end(args);
}

void BatchConverter::LogText(LogColour colour, const char* text) {
    if (text) Sink().Text(colour, text);
}

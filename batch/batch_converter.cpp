/*
 * Converts a folder of images to textures, with at most one live job per process. The first
 * constructor does the whole run: it claims the job slot, lets Prepare check the paths and load
 * the rules, lists the images and treats them here or in worker processes. The worker constructor
 * loads the same rules but lists nothing; its images come through TreatForWorker. That method and
 * TreatImage both end in LoadAndBuild, which picks the options and gives the outcome. Log text
 * passes through Emit, which gathers it in imageLog_ when that is set and otherwise writes it out.
 */
#include "batch/batch_converter.h"

#include <atomic>
#include <cstdio>
#include <string_view>

#include "batch/build_texture.h"
#include "batch/output_path.h"
#include "batch/worker_pool.h"
#include "batch/worker_process.h"
#include "files/recurse_filelist.h"
#include "image/pic.h"
#include "image/tex_image.h"
#include "platform/platform.h"
#include "rules/ini_store.h"

namespace {

// The one live job. Claimed with a compare-and-swap so two jobs started at once cannot both run.
std::atomic<BatchConverter*> currentJob{nullptr};

constexpr const char* kDefaultsSection = "__DEFAULT_KVNDXTOPTIONS__";

// Only the text is lowered, and only for A to Z, so the suffix must be given in lower case:
// "WALL.PNG" matches ".png", but nothing in capitals would match ".PNG".
bool EndsWithCaseless(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    text.remove_prefix(text.size() - suffix.size());
    for (size_t i = 0; i < suffix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// Clearing the lowest set bit leaves 0 only for a single bit: 64 & 63 is 0, while 96 & 95 is 64.
// Zero passes as well; LoadAndBuild turns it away with its minimum size.
bool IsPowerOfTwo(int32_t v) { return (v & (v - 1)) == 0; }

// The lister's root: the folder text without trailing separators (a lone "/" stays).
std::string ListRoot(const std::string& inputFolder) {
    std::string root = inputFolder;
    while (root.size() > 1 && root.back() == platform::kPathSeparator) root.pop_back();
    return root;
}

void Append(ResultList* list, const std::string& entry) {
    if (list) list->push_back(entry);
}

}  // namespace

// Goes by the end of the name alone, without opening the file. The entries must be in lower case
// for EndsWithCaseless.
bool IsSourceImage(const std::string& path) {
    static constexpr std::string_view kExtensions[] = {".bmp", ".dds", ".gif", ".jpe", ".jp2", ".jpg",
                                                       ".pic", ".png", ".tga", ".tif", ".jpeg", ".tiff"};
    for (std::string_view ext : kExtensions) {
        if (EndsWithCaseless(path, ext)) return true;
    }
    return false;
}

// The hook is a plain function without a context, so it finds the job through Current. Without a
// live job the message is dropped, which also covers calls after a job has ended, as the hook
// stays installed.
void ReportImageError(const char* text) {
    if (BatchConverter* job = BatchConverter::Current()) job->LogText(kLogRed, text);
}

BatchConverter* BatchConverter::Current() { return currentJob.load(); }

// Does the complete run before it returns. started_ is set only once Prepare has succeeded, so an
// early return leaves it unset.
BatchConverter::BatchConverter(const std::string& inputFolder, const std::string& rulesPath,
                               const std::string& outputFolder, bool windowMode, bool dateCheck,
                               bool preserveHierarchy, const volatile uint8_t* stopFlag,
                               ResultList* errorFiles, ResultList* skippedFiles,
                               ResultList* processedFiles, ParallelSettings parallel) {
    // While another job is live this one returns before it changes anything, and with claimed_
    // false its destructor leaves the other job's slot alone.
    if (!Claim()) return;
    this->windowMode = windowMode;
    this->outputFolder = outputFolder;
    this->rulesPath = rulesPath;
    this->dateCheck = dateCheck;
    this->preserveHierarchy = preserveHierarchy;
    SetImageErrorHook(ReportImageError);

    if (!Prepare(inputFolder)) return;
    started_ = true;

    RecurseFilelist files;
    files.root = ListRoot(inputFolder);
    const ResultLists lists{errorFiles, skippedFiles, processedFiles};
    // Comes before the default is filled in: a request of 0 becomes 1 here and is then no longer
    // replaced by the default count.
    if (!WorkerProcessesAllowed()) parallel.jobs = 1;
    if (parallel.jobs == 0) parallel.jobs = DefaultJobCount();
    if (parallel.jobs > 1) {
        WorkerPool pool(WorkerProgram(), rulesPath, parallel.jobs, parallel.imageTimeoutSeconds);
        // Starting a worker takes longer than listing many folders: one starts for each image
        // found, up to the job count, so they are ready when the walk ends. With the date check
        // most images of a rebuild may need none, and workers start when one does.
        files.Walk(files.root, [&](const std::string& path) {
            if (!IsSourceImage(path)) return false;
            if (!dateCheck) pool.StartAhead();
            return true;
        });
        RunInWorkers(files, pool, stopFlag, lists, parallel);
    } else {
        // The walk is finished before the first image is treated, because each log line shows the
        // total.
        files.Walk(files.root, IsSourceImage);
        const size_t count = files.Count();
        for (size_t i = 0; i < count; ++i) {
            // The flag is looked at between images, so an image already begun is completed, and
            // those not reached appear in none of the lists.
            if (stopFlag && *stopFlag != 0) break;
            const FileEntry& file = files.At(i);
            lists.Add(TreatImage(i, count, file), file.relativePath);
        }
    }
    // Balances the load in Prepare, for both branches above. The destructor does not do it for
    // this kind of job, since workerRulesLoaded_ is set only by the worker constructor.
    IniStore::Release(this->rulesPath.c_str());
}

// Keeps the rules file loaded between images, since LoadAndBuild may read a section of it for each
// one; the destructor releases it. No output folder is set because TreatForWorker is given the
// complete output path.
BatchConverter::BatchConverter(const std::string& rulesPath, ForWorker) {
    if (!Claim()) return;
    this->rulesPath = rulesPath;
    SetImageErrorHook(ReportImageError);
    if (!IniStore::Load(rulesPath.c_str())) return;
    workerRulesLoaded_ = true;
    defaultOptions.ApplySection(rulesPath.c_str(), kDefaultsSection);
    LoadRules();
    started_ = true;
}

BatchConverter::~BatchConverter() {
    if (workerRulesLoaded_) IniStore::Release(rulesPath.c_str());
    // Only the job that holds the slot may clear it; otherwise a refused job would free it under
    // the live one.
    if (claimed_) currentJob.store(nullptr);
}

// A caller that passed no list for an outcome simply gets no entry: Append ignores null.
void BatchConverter::ResultLists::Add(ImageOutcome outcome, const std::string& relativePath) const {
    switch (outcome) {
        case ImageOutcome::Error: Append(errors, relativePath); break;
        case ImageOutcome::Skipped: Append(skipped, relativePath); break;
        case ImageOutcome::Processed: Append(processed, relativePath); break;
    }
}

bool BatchConverter::Claim() {
    BatchConverter* none = nullptr;
    claimed_ = currentJob.compare_exchange_strong(none, this);
    return claimed_;
}

// Folder texts, the rules file, the defaults and the rules. False when the run cannot go on; the
// rules file is loaded in IniStore exactly when the result is true.
bool BatchConverter::Prepare(const std::string& inputFolder) {
    if (inputFolder.empty()) {
        Log(kLogRed, "  No input folder given\n");
        return false;
    }
    if (outputFolder.empty()) {
        Log(kLogRed, "  No output folder given\n");
        return false;
    }
    platform::FileStatus status;
    if (!platform::Stat(rulesPath, &status) || status.isDirectory) {
        Log(kLogRed, "  Could not open rules file\n");
        return false;
    }
    // Kept for IsUpToDate, so that a changed rules file makes older textures count as out of date.
    rulesFileTime = status.modifiedTime;
    if (!IniStore::Load(rulesPath.c_str())) {
        Log(kLogRed, "  Could not open rules file\n");
        return false;
    }
    // Has to come before LoadRules, which passes defaultOptions on to the rules as they are read.
    defaultOptions.ApplySection(rulesPath.c_str(), kDefaultsSection);
    LoadRules();
    return true;
}

void BatchConverter::LoadRules() { rules.Load(rulesPath.c_str(), defaultOptions); }

// A match replaces the options as a whole instead of adding to them, so a rule sees the defaults
// only through what LoadRules gave it. Without a match the options stay as they were.
bool BatchConverter::MatchRule(TextureOptions& options, const char* fullPath, const char* name,
                               int32_t width, int32_t height) {
    const TextureRule* rule = rules.Match(fullPath, name, width, height);
    if (!rule) return false;
    options = *rule;
    if (!options.IfComment.empty()) LogText(kLogBlue, options.IfComment.c_str());
    return true;
}

BatchConverter::ImageOutcome BatchConverter::TreatImage(size_t index, size_t count, const FileEntry& file) {
    const ImageStart start = BeginImage(index, count, file);
    ImageOutcome outcome;
    if (DecidedBeforeLoad(file, start, &outcome)) return outcome;
    return LoadAndBuild(file.fullPath, start.baseName, start.outputPath);
}

BatchConverter::ImageStart BatchConverter::BeginImage(size_t index, size_t count, const FileEntry& file) {
    const std::string name = FileNameOf(file.fullPath);
    // There is no line break: the outcome logged later completes the line. Index 0 of 12 images
    // prints as "   1/  12 wall.tga ".
    Log(kLogDefault, "%4d/%4d %s ", static_cast<int>(index + 1), static_cast<int>(count), name.c_str());
    ImageStart start;
    start.baseName = BaseNameOf(name);
    start.outputPath = MakeOutputPath(start.baseName, file.relativePath);
    return start;
}

// Settles what can be known without loading the image. *outcome is set only when the result is
// true. The length check comes first, so a path that is too long ends as an error and never
// reaches the date check.
bool BatchConverter::DecidedBeforeLoad(const FileEntry& file, const ImageStart& start, ImageOutcome* outcome) {
    for (const std::string* path : {&file.fullPath, &start.outputPath}) {
        if (!PathFitsPlatform(*path)) {
            Log(kLogRed, "Path too long for this system: %s\n", path->c_str());
            *outcome = ImageOutcome::Error;
            return true;
        }
    }
    if (dateCheck && IsUpToDate(start.outputPath, file.fullPath)) {
        Log(kLogGreen, "Skipped: Up to date\n");
        *outcome = ImageOutcome::Skipped;
        return true;
    }
    return false;
}

BatchConverter::ImageOutcome BatchConverter::TreatForWorker(const std::string& fullPath, const std::string& baseName,
                                                            const std::string& outputPath) {
    return LoadAndBuild(fullPath, baseName, outputPath);
}

// The working image lives for this call only, so an up-to-date image never touches the library.
BatchConverter::ImageOutcome BatchConverter::LoadAndBuild(const std::string& fullPath, const std::string& baseName,
                                                          const std::string& outputPath) {
    TexImage image;
    const bool loaded = EndsWithCaseless(fullPath, ".pic") ? Pic::Load(fullPath.c_str(), image)
                                                           : image.Load(fullPath.c_str());
    if (!loaded) {
        Log(kLogRed, "LOAD FAILED\n");
        return ImageOutcome::Error;
    }
    const int32_t w = image.Width();
    const int32_t h = image.Height();

    TextureOptions options = defaultOptions;
    // The rules need the image's size, which is why the image is loaded before its options are
    // known. Only when no rule matches is the section named after the image applied on top of the
    // defaults.
    if (!MatchRule(options, fullPath.c_str(), baseName.c_str(), w, h)) {
        options.ApplySection(rulesPath.c_str(), baseName.c_str());
    }
    if (options.Skip) {
        Log(kLogYellow, "Skipped: due to rules CFG\n");
        return ImageOutcome::Skipped;
    }
    image.SetScaleAlgorithm(options.ScaleAlgorithm);

    // A pre-scale of 0 or 1 means the image's own size. The checks below use the resulting size: a
    // 300 x 256 image with PreScaleX 256 and PreScaleY 0 becomes 256 x 256 and passes.
    const int32_t levelW = options.PreScaleX > 1 ? options.PreScaleX : w;
    const int32_t levelH = options.PreScaleY > 1 ? options.PreScaleY : h;
    // Both size refusals log "Skip" but return Error, so these images land in the error list and
    // not among the skipped ones.
    if ((!IsPowerOfTwo(levelW) || !IsPowerOfTwo(levelH)) && !options.AllowNonPower2Size) {
        Log(kLogYellow,
            "Skip: not power-2-size (is %d x %d). Make it a power-of-2 size, e.g. height & width are 128, "
            "256, 512, 1024, 2048, etc.\n",
            levelW, levelH);
        return ImageOutcome::Error;
    }
    // AllowNonPower2Size does not lift this minimum: a 2 x 256 image is refused either way.
    if (levelW < 4 || levelH < 4) {
        Log(kLogYellow, "Skip: too small.\n");
        return ImageOutcome::Error;
    }
    BuildTexture(options, outputPath, *this, image, levelW, levelH);
    return ImageOutcome::Processed;
}

std::string BatchConverter::MakeOutputPath(const std::string& baseName, const std::string& relativePath) {
    const OutputPath result = ComposeOutputPath(outputFolder, baseName, relativePath, preserveHierarchy);
    if (result.wingedIt) Log(kLogRed, "Had problems determining output filename. Winging it.");
    return result.path;
}

bool BatchConverter::IsUpToDate(const std::string& outputPath, const std::string& sourcePath) {
    platform::FileStatus output, source;
    if (!platform::Stat(outputPath, &output)) return false;
    if (!platform::Stat(sourcePath, &source)) {
        Log(kLogRed, "Had problems determining timestamp of input file. Forcing munge");
        return false;
    }
    // Equal times count as up to date. An output from time 150 with a source from 100 but rules
    // from 200 is built again.
    return output.modifiedTime >= source.modifiedTime && output.modifiedTime >= rulesFileTime;
}

void BatchConverter::Log(LogColour colour, const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogV(colour, format, args);
    va_end(args);
}

void BatchConverter::LogV(LogColour colour, const char* format, va_list args) {
    char line[2048];
    va_list again;
    // The first vsnprintf uses up args, so a second pass for a long line needs its own copy, made
    // beforehand and ended on every path.
    va_copy(again, args);
    const int length = std::vsnprintf(line, sizeof line, format, args);
    // The returned length leaves out the closing null, so 2047 characters still fit in the buffer
    // and 2048 take the long way. A negative length, a formatting error, logs nothing.
    if (length >= 0 && static_cast<size_t>(length) < sizeof line) {
        Emit(colour, std::string_view(line, static_cast<size_t>(length)));
    } else if (length >= 0) {
        // Long paths make long lines; they are written whole rather than cut.
        std::string longLine(static_cast<size_t>(length) + 1, '\0');
        std::vsnprintf(longLine.data(), longLine.size(), format, again);
        longLine.pop_back();
        Emit(colour, longLine);
    }
    va_end(again);
}

// Takes the text as it is, so a percent sign in a file name or rule comment is not read as a
// format. Null is ignored.
void BatchConverter::LogText(LogColour colour, const char* text) {
    if (text) Emit(colour, text);
}

void BatchConverter::Emit(LogColour colour, std::string_view text) {
    if (imageLog_) {
        imageLog_->push_back(LogPiece{colour, false, std::string(text)});
    } else {
        EmitLogText(windowMode, colour, text);
    }
}

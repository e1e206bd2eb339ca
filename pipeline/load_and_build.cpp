#include "pipeline/load_and_build.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>

#include "pipeline/build_texture.h"
#include "pipeline/level_check.h"
#include "pipeline/options_source.h"
#include "pipeline/cache/cache_key.h"
#include "pipeline/cache/image_cache.h"
#include "image/pic.h"
#include "image/tex_image.h"
#include "platform/interrupt.h"
#include "rules/ini_store.h"

namespace {

constexpr const char* kDefaultsSection = "__DEFAULT_KVNDXTOPTIONS__";

constexpr uint64_t kLargestStoreBytes = uint64_t{1} << 31;

bool IsPowerOfTwo(int32_t v) { return (v & (v - 1)) == 0; }

void PrintToImageLog(const char* text) {
    if (ImageLog* log = CurrentImageLog()) {
        log->Direct(text);
        return;
    }
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// The name of an image's picture sheet: its place in the list, which no other image of the run shares.
std::string PictureStem(const ImageTask& task) {
    char stem[24];
    std::snprintf(stem, sizeof stem, "%05zu", task.index + 1);
    return stem;
}

// The tests that need no pixels, only the options and the source's size: Skip, power of 2, too
// small, too large. True, with the line logged and *outcome set, when one of them decides.
bool Refused(const TextureOptions& options, int32_t w, int32_t h, ImageLog& log, ImageOutcome* outcome) {
    if (options.Skip) {
        log.Log(kLogYellow, "Skipped: due to rules CFG\n");
        *outcome = ImageOutcome::Skipped;
        return true;
    }
    const int32_t levelW = options.PreScaleX > 1 ? options.PreScaleX : w;
    const int32_t levelH = options.PreScaleY > 1 ? options.PreScaleY : h;
    *outcome = ImageOutcome::Error;
    if ((!IsPowerOfTwo(levelW) || !IsPowerOfTwo(levelH)) && !options.AllowNonPower2Size) {
        log.Log(kLogYellow,
                "Skip: not power-2-size (is %d x %d). Make it a power-of-2 size, e.g. height & width are 128, "
                "256, 512, 1024, 2048, etc.\n",
                levelW, levelH);
        return true;
    }
    if (levelW < 4 || levelH < 4) {
        log.Log(kLogYellow, "Skip: too small.\n");
        return true;
    }
    // The library counts a store's bytes in 32 bits and its scalers in signed ones.
    if (uint64_t{static_cast<uint32_t>(levelW)} * static_cast<uint32_t>(levelH) * 4 >= kLargestStoreBytes) {
        log.Log(kLogRed, "Skip: too large (is %d x %d).\n", levelW, levelH);
        return true;
    }
    return false;
}

// The tests of an image that is loaded: options, Skip, size; then the build, each level checked
// when the run has a report. *chosen receives the options; *chosenBy where they came from, when
// the task or the report asks.
ImageOutcome ChooseAndBuild(const RunRules& rules, const ImageTask& task, TexImage& image, ImageLog& log,
                            std::vector<WrittenFile>* files, TextureOptions* chosen, std::string* chosenBy,
                            ImageReport* report, LevelChecker* checker) {
    const int32_t w = image.Width();
    const int32_t h = image.Height();
    const TextureOptions& options = *chosen =
        ChooseOptions(rules, task, w, h, log, task.explain || report ? chosenBy : nullptr);
    if (report) {
        report->chosenBy = *chosenBy;
        if (options == rules.Defaults()) {
            report->optionsHash = rules.DefaultsHash();
        } else {
            const OptionValues values = options.Values();
            report->changedOptions = ChangedOptions(values, rules.DefaultValues());
            report->optionsHash = OptionsHash(values);
        }
    }
    ImageOutcome refused = ImageOutcome::Error;
    if (Refused(options, w, h, log, &refused)) return refused;
    image.SetScaleAlgorithm(options.ScaleAlgorithm);
    const int32_t levelW = options.PreScaleX > 1 ? options.PreScaleX : w;
    const int32_t levelH = options.PreScaleY > 1 ? options.PreScaleY : h;
    BuiltTexture built = BuildTexture(options, task.outputPath, log, image, levelW, levelH, task.writeDds, checker);
    *files = std::move(built.files);
    if (built.abandoned) return ImageOutcome::Abandoned;
    if (report && built.written) report->dxtType = built.dxtType;
    return built.written ? ImageOutcome::Processed : ImageOutcome::Error;
}

// With the source's size known from an earlier decode of the same bytes that logged nothing, the
// options and the tests need no pixels, and a hit needs none at all. False: decode and build.
// sizeFreeKey, when the rules test no size, is the key these options give.
bool WithoutDecoding(const RunRules& rules, const ImageTask& task, ImageCache& cache, const std::string& digest,
                     const SourceFacts& facts, const std::string& sizeFreeKey, ImageResult* result,
                     std::string* chosenBy) {
    ImageLog log;  // the result's log when the tests decide; a hit's log is the stored one
    const TextureOptions options =
        ChooseOptions(rules, task, facts.width, facts.height, log, task.explain ? chosenBy : nullptr);
    if (Refused(options, facts.width, facts.height, log, &result->outcome)) {
        result->log = log.Take();
        return true;
    }
    const std::string key = sizeFreeKey.empty() ? ImageKey(digest, options, task.writeDds) : sizeFreeKey;
    return cache.Replay(key, task.outputPath, result);
}

// The --explain line, after the image's own log.
void Explain(const ImageTask& task, const std::string& chosenBy, ImageLog& log) {
    if (!task.explain || chosenBy.empty()) return;
    if (log.LineOpen()) log.Text(kLogDefault, "\n");
    log.Text(kLogDefault, "Options: " + chosenBy + "\n");
}

}  // namespace

RunRules::~RunRules() {
    if (loaded_) IniStore::Release(path_.c_str());
}

bool RunRules::Load(const std::string& rulesPath) {
    if (loaded_ || !IniStore::Load(rulesPath.c_str())) return false;
    loaded_ = true;
    path_ = rulesPath;
    defaultOptions_.ApplySection(path_.c_str(), kDefaultsSection);
    defaultValues_ = defaultOptions_.Values();
    defaultsHash_ = OptionsHash(defaultValues_);
    rules_.Load(path_.c_str(), defaultOptions_);
    return true;
}

const TextureRule* MatchRule(const RuleSet& rules, TextureOptions& options, const char* fullPath, const char* name,
                             int32_t width, int32_t height, ImageLog& log) {
    const TextureRule* rule = rules.Match(fullPath, name, width, height);
    if (!rule) return nullptr;
    options = *rule;
    if (!options.IfComment.empty()) log.Text(kLogBlue, options.IfComment);
    return rule;
}

TextureOptions ChooseOptions(const RunRules& rules, const ImageTask& task, int32_t w, int32_t h, ImageLog& log,
                             std::string* chosenBy) {
    TextureOptions options = rules.Defaults();
    const TextureRule* rule = MatchRule(rules.Rules(), options, task.fullPath.c_str(), task.baseName.c_str(), w, h, log);
    if (!rule) options.ApplySection(rules.Path().c_str(), task.baseName.c_str());
    if (chosenBy) {
        *chosenBy = rule ? RuleChoice(rules.Rules(), rules.Path(), static_cast<size_t>(rule - &rules.Rules().At(0)))
                         : SectionChoice(rules.Path(), task.baseName);
    }
    return options;
}

// The working image lives for this call only, so an image decided earlier never touches the library.
ImageResult LoadAndBuild(const RunRules& rules, const ImageTask& task, const ImageLog::Listener& onPiece) {
    SetNameEscaping(task.escapeNames);
    const auto start = std::chrono::steady_clock::now();
    ImageResult result;
    if (platform::InterruptSignal() != 0) {
        result.outcome = ImageOutcome::Abandoned;
        return result;
    }
    std::string chosenBy;
    ImageCache* cache = ProcessImageCache(task.cache);
    ImageCache::SourceRead source;
    // An unreadable source goes the usual way, which says so.
    if (cache && !cache->ReadSource(task.fullPath, &source)) cache = nullptr;
    const std::string& digest = source.digest;
    SourceFacts facts;
    // A report is made from the pixels, so its images are decoded.
    const bool mayReplay = cache && task.pictureFolder.empty();
    // Options that no size changes give the key before the facts: its entry comes with them.
    std::string sizeFreeKey;
    if (mayReplay && !rules.Rules().TestsSize()) {
        ImageLog unsaid;
        sizeFreeKey = ImageKey(digest, ChooseOptions(rules, task, 0, 0, unsaid), task.writeDds);
    }
    const bool factsKnown = cache && cache->FindFacts(digest, &facts, sizeFreeKey);
    if (factsKnown && mayReplay && WithoutDecoding(rules, task, *cache, digest, facts, sizeFreeKey, &result, &chosenBy)) {
        // Whole at once, nothing can stop it half way: the log goes with the result only.
        ImageLog log;
        for (LogPiece& piece : result.log) log.Add(std::move(piece));
        Explain(task, chosenBy, log);
        result.log = log.Take();
        return result;
    }
    ImageLog log;
    log.SetListener(onPiece);
    TextureOptions options;
    std::optional<SourceFacts> quietFacts;  // the decode's, when it logged nothing
    {
        const CurrentImageLogScope current(log);
        TexImage image;
        if (LoadSourceImage(task.fullPath, image)) {
            // Only a decode that logged nothing may be skipped later: its log needs no replay.
            if (log.Pieces().empty()) quietFacts = SourceFacts{image.Width(), image.Height()};
            std::optional<LevelChecker> checker;
            if (!task.pictureFolder.empty()) {
                result.report.emplace();
                result.report->sourceWidth = image.Width();
                result.report->sourceHeight = image.Height();
                checker.emplace(*result.report);
                checker->TakeSource(image);
            }
            result.outcome = ChooseAndBuild(rules, task, image, log, &result.files, &options, &chosenBy,
                                            result.report ? &*result.report : nullptr, checker ? &*checker : nullptr);
            // An abandoned image joins no list, so no page shows its pictures.
            if (checker && result.outcome != ImageOutcome::Abandoned) {
                checker->WriteSheet(task.pictureFolder, PictureStem(task), result.outcome == ImageOutcome::Processed);
            }
        } else {
            log.Log(kLogRed, "LOAD FAILED\n");
            result.outcome = ImageOutcome::Error;
        }
    }
    result.log = log.Pieces();
    const bool storeFacts = quietFacts && !factsKnown;
    const bool storeEntry = result.outcome == ImageOutcome::Processed;
    // A source that changed while it was treated is not stored under its old bytes' digest.
    if (cache && (storeFacts || storeEntry) && cache->SourceUnchanged(task.fullPath, source)) {
        if (storeFacts) cache->StoreFacts(digest, *quietFacts);
        if (storeEntry) cache->Store(ImageKey(digest, options, task.writeDds), task.outputPath, result);
    }
    if (cache) result.cacheProblem = cache->Problem();
    // Stored without it: the line belongs to this run's options, not to the texture.
    Explain(task, chosenBy, log);
    if (result.report) {
        result.report->milliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    result.log = log.Take();
    return result;
}

bool LoadSourceImage(const std::string& path, TexImage& image) {
    return EndsWithCaseless(path, ".pic") ? Pic::Load(path.c_str(), image) : image.Load(path.c_str());
}

void ReportImageError(const char* text) {
    if (ImageLog* log = CurrentImageLog()) log->Text(kLogRed, text);
}

void RouteImageTextsToLog() {
    SetImageErrorHook(ReportImageError);
    SetImagePrintHook(PrintToImageLog);
}

bool EndsWithCaseless(const std::string& text, const char* suffix) {
    const std::string_view tail(suffix);
    if (text.size() < tail.size()) return false;
    for (size_t i = 0, at = text.size() - tail.size(); i < tail.size(); ++i) {
        char c = text[at + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != tail[i]) return false;
    }
    return true;
}

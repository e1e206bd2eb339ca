#include "pipeline/load_and_build.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>
#include <optional>
#include <string_view>

#include "pipeline/build_texture.h"
#include "pipeline/level_check.h"
#include "pipeline/options_source.h"
#include "pipeline/cache/cache_key.h"
#include "pipeline/cache/image_cache.h"
#include "image/pic.h"
#include "image/picture_size.h"
#include "image/tex_image.h"
#include "platform/interrupt.h"
#include "platform/parallel.h"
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


// The files a build with these options makes of a source of w x h, as a stored entry must name them.
ExpectedFiles Expected(const TextureOptions& options, int32_t w, int32_t h, bool writeDds) {
    ExpectedFiles expected;
    expected.width = options.PreScaleX > 1 ? options.PreScaleX : w;
    expected.height = options.PreScaleY > 1 ? options.PreScaleY : h;
    expected.levels = CountLevels(expected.width, expected.height, options.NumMips);
    expected.dds = writeDds;
    for (int level = 0; level < expected.levels; ++level) {
        if (options.DoPreview[static_cast<size_t>(std::min(level, kOptionLevels - 1))]) expected.previews |= 1u << level;
    }
    return expected;
}

// Options as chosen for one size: the log lines choosing wrote (a rule's comment), kept until the
// image's log reaches that point, and where the options came from.
struct Choice {
    TextureOptions options;
    std::vector<LogPiece> said;
    std::string chosenBy;
    int32_t width = 0, height = 0;
};

Choice Choose(const RunRules& rules, const ImageTask& task, int32_t w, int32_t h) {
    Choice choice;
    ImageLog said;
    const bool named = task.explain || !task.pictureFolder.empty();
    choice.options = ChooseOptions(rules, task, w, h, said, named ? &choice.chosenBy : nullptr);
    choice.said = said.Take();
    choice.width = w;
    choice.height = h;
    return choice;
}

// What the turn knows before decoding: the source's digest for the cache, the size an earlier
// decode of the same bytes gave when it logged nothing, and the options once no pixel is needed
// to choose them (rules that test no size, or that size known).
struct ResolvedSource {
    ImageCache* cache = nullptr;  // null: no cache, or the source could not be read for it
    ImageCache::SourceRead read;
    std::optional<SourceFacts> facts;
    std::optional<Choice> choice;
    bool mayReplay = false;  // a report is made from the pixels, so its images are decoded
};

// Step 1. An unreadable source goes the usual way, which says so. Options that no size changes
// give the key before the facts: its entry comes with them. A task with the run's lookup takes
// what that found, and has no entry to replay.
ResolvedSource ResolveSource(const RunRules& rules, const ImageTask& task, ImageCache* cache) {
    ResolvedSource source;
    source.cache = cache;
    if (const std::optional<SourceLookup>& lookup = task.lookup; lookup && source.cache) {
        source.read = ImageCache::SourceRead{lookup->digest, lookup->stat, lookup->statStands, lookup->fromIndex};
        if (lookup->factsFound) source.facts = SourceFacts{lookup->width, lookup->height};
    } else if (source.cache && !source.cache->ReadSource(task.fullPath, &source.read)) {
        source.cache = nullptr;
    }
    source.mayReplay = source.cache && task.pictureFolder.empty() && !task.lookup;
    if (!rules.Rules().TestsSize()) source.choice = Choose(rules, task, 0, 0);
    if (source.cache && !task.lookup) {
        const std::string sizeFreeKey =
            source.mayReplay && source.choice ? ImageKey(source.read.digest, source.choice->options, task.writeDds) : "";
        SourceFacts facts;
        if (source.cache->FindFacts(source.read.digest, &facts, sizeFreeKey)) source.facts = facts;
    }
    if (source.facts && !source.choice) source.choice = Choose(rules, task, source.facts->width, source.facts->height);
    return source;
}

// The --explain line, after the image's own log.
void Explain(const ImageTask& task, const std::string& chosenBy, ImageLog& log) {
    if (!task.explain || chosenBy.empty()) return;
    if (log.LineOpen()) log.Text(kLogDefault, "\n");
    log.Text(kLogDefault, "Options: " + chosenBy + "\n");
}

// Step 2. With the source's size known, the size tests need no pixels, and a hit needs none at
// all: the image decided here comes whole, its log with the result only (the --explain line
// added). Nothing: decode. The facts are a cache's word: an image refused on them (*onFacts) is
// refused only when its header agrees (HeaderConfirms), which the caller asks.
std::optional<ImageResult> ReplayFromCache(const ImageTask& task, const ResolvedSource& source, bool* onFacts) {
    *onFacts = false;
    if (!source.mayReplay || !source.facts) return std::nullopt;
    const Choice& choice = *source.choice;
    ImageLog log;  // the result's log when the tests decide; a hit's log is the stored one
    for (const LogPiece& piece : choice.said) log.Add(piece);
    ImageResult result;
    if (Refused(choice.options, source.facts->width, source.facts->height, log, &result.outcome)) {
        *onFacts = true;
        Explain(task, choice.chosenBy, log);
        result.log = log.Take();
        return result;
    }
    std::optional<CachedImage> cached = source.cache->Replay(
        ImageKey(source.read.digest, choice.options, task.writeDds), task.outputPath,
        Expected(choice.options, source.facts->width, source.facts->height, task.writeDds));
    if (!cached) return std::nullopt;
    result.outcome = ImageOutcome::Processed;
    for (CachedImage::File& file : cached->files) result.files.push_back({std::move(file.path), file.bytes});
    ImageLog stored;
    for (LogPiece& piece : cached->log) stored.Add(std::move(piece));
    Explain(task, choice.chosenBy, stored);
    result.log = stored.Take();
    result.fromCache = true;
    return result;
}

// What decoding and building gave: the result (its log a copy of the live log so far), the live
// log, which the listener still sees, the options it was built with, and the decoded size when
// decoding logged nothing (only such a decode may be skipped later).
struct BuiltImage {
    ImageResult result;
    ImageLog log;
    Choice choice;
    std::optional<SourceFacts> quietFacts;
};

// The options as the loaded image gets them: those chosen before, unless a size rule needs the
// decoded size and that differs from the one they were chosen for.
Choice ChoiceForDecoded(const RunRules& rules, const ImageTask& task, std::optional<Choice> chosen, int32_t w,
                        int32_t h) {
    if (chosen && (!rules.Rules().TestsSize() || (chosen->width == w && chosen->height == h))) return std::move(*chosen);
    return Choose(rules, task, w, h);
}

// The tests of a loaded image (Skip, size), then the build, each level checked when the run has
// a report.
ImageOutcome TestAndBuild(const RunRules& rules, const ImageTask& task, const Choice& choice, TexImage& image,
                          ImageLog& log, std::vector<WrittenFile>* files, ImageReport* report, LevelChecker* checker) {
    const int32_t w = image.Width();
    const int32_t h = image.Height();
    const TextureOptions& options = choice.options;
    for (const LogPiece& piece : choice.said) log.Add(piece);
    if (report) {
        report->chosenBy = choice.chosenBy;
        if (options == rules.Defaults()) {
            report->optionsHash = rules.DefaultsHash();
        } else {
            const OptionValues values = options.Values();
            report->changedOptions = ChangedOptions(values, rules.DefaultValues());
            report->optionsHash = OptionsHash(options.Values(TextureOptions::LaterFields::kOnlySet));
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
    if (report && built.written) {
        report->dxtType = built.dxtType;
        report->ddsCopy = built.ddsCopy;
    }
    return built.written ? ImageOutcome::Processed : ImageOutcome::Error;
}

// Step 3. The working image lives for this call only, so an image decided earlier never touches
// the library.
BuiltImage DecodeAndBuild(const RunRules& rules, const ImageTask& task, std::optional<Choice> chosen,
                          const ImageLog::Listener& onPiece) {
    BuiltImage built;
    ImageResult& result = built.result;
    ImageLog& log = built.log;
    log.SetListener(onPiece);
    // Memory the process cannot get fails this image only, as a store the library cannot make does.
    try {
        const CurrentImageLogScope current(log);
        TexImage image;
        if (LoadSourceImage(task.fullPath, image)) {
            if (log.Pieces().empty()) built.quietFacts = SourceFacts{image.Width(), image.Height()};
            built.choice = ChoiceForDecoded(rules, task, std::move(chosen), image.Width(), image.Height());
            std::optional<LevelChecker> checker;
            if (!task.pictureFolder.empty()) {
                result.report.emplace();
                result.report->sourceWidth = image.Width();
                result.report->sourceHeight = image.Height();
                checker.emplace(*result.report);
                checker->TakeSource(image);
            }
            result.outcome = TestAndBuild(rules, task, built.choice, image, log, &result.files,
                                          result.report ? &*result.report : nullptr, checker ? &*checker : nullptr);
            // An abandoned image joins no list, so no page shows its pictures.
            if (checker && result.outcome != ImageOutcome::Abandoned) {
                checker->WriteSheet(task.pictureFolder, PictureStem(task), result.outcome == ImageOutcome::Processed);
            }
        } else {
            log.Log(kLogRed, "LOAD FAILED\n");
            result.outcome = ImageOutcome::Error;
        }
    } catch (const std::bad_alloc&) {
        log.Log(kLogRed, "Uhoh: not enough memory for %s; not written.\n", Shown(task.outputPath).c_str());
        result.outcome = ImageOutcome::Error;
        result.files.clear();
        result.report.reset();
        built.quietFacts.reset();
    }
    result.log = log.Pieces();
    return built;
}

// Step 4. A source that changed while it was treated is not stored under its old bytes' digest.
void StoreInCache(const ImageTask& task, const ResolvedSource& source, BuiltImage& built) {
    if (!source.cache) return;
    const bool storeFacts = built.quietFacts && !source.facts;
    const bool storeEntry = built.result.outcome == ImageOutcome::Processed;
    if ((storeFacts || storeEntry) && source.cache->SourceUnchanged(task.fullPath, source.read)) {
        if (storeFacts) source.cache->StoreFacts(source.read.digest, *built.quietFacts);
        if (storeEntry) {
            CachedImage image;
            for (const WrittenFile& file : built.result.files) image.files.push_back({file.path, file.bytes});
            image.log = built.result.log;
            source.cache->Store(ImageKey(source.read.digest, built.choice.options, task.writeDds), task.outputPath,
                                image);
        }
    }
    built.result.cacheProblem = source.cache->Problem();
}


}  // namespace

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

RunRules::~RunRules() {
    if (loaded_) IniStore::Release(path_.c_str());
}

bool RunRules::Load(const std::string& rulesPath) {
    if (loaded_ || !IniStore::Load(rulesPath.c_str())) return false;
    loaded_ = true;
    path_ = rulesPath;
    defaultOptions_.ApplySection(path_.c_str(), kDefaultsSection);
    defaultValues_ = defaultOptions_.Values();
    defaultsHash_ = OptionsHash(defaultOptions_.Values(TextureOptions::LaterFields::kOnlySet));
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

// One image's turn in four steps: the cache is asked before the build and told after it.
ImageResult LoadAndBuild(const RunRules& rules, const ImageTask& task, const ImageLog::Listener& onPiece) {
    // Set only when it changes: the run's cache threads read it meanwhile (the run's own value).
    if (NameEscaping() != task.escapeNames) SetNameEscaping(task.escapeNames);
    const auto start = std::chrono::steady_clock::now();
    if (platform::InterruptSignal() != 0) {
        ImageResult abandoned;
        abandoned.outcome = ImageOutcome::Abandoned;
        return abandoned;
    }
    ResolvedSource source = ResolveSource(rules, task, ProcessImageCache(task.cache));
    // Whole at once, nothing can stop it half way: the log goes with the result only.
    bool onFacts = false;
    std::optional<ImageResult> replayed = ReplayFromCache(task, source, &onFacts);
    if (replayed && (!onFacts || HeaderConfirms(task.fullPath, *source.facts))) return std::move(*replayed);
    std::optional<platform::ImageThreads> threads;
    if (task.threads > 1) threads.emplace(task.threads);
    BuiltImage built = DecodeAndBuild(rules, task, std::move(source.choice), onPiece);
    threads.reset();  // its helpers go, with their buffers, before the next image
    StoreInCache(task, source, built);
    // Stored without it: the line belongs to this run's options, not to the texture.
    Explain(task, built.choice.chosenBy, built.log);
    ImageResult& result = built.result;
    result.log = built.log.Take();
    if (result.report) {
        result.report->milliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    return std::move(result);
}

CacheDecision DecideFromCache(const RunRules& rules, ImageTask& task, ImageCache& cache) {
    CacheDecision decision;
    const ResolvedSource source = ResolveSource(rules, task, &cache);
    bool onFacts = false;
    decision.result = ReplayFromCache(task, source, &onFacts);
    if (onFacts) decision.confirm = *source.facts;
    // A store that is down leaves the turn to find that out itself, as it would without this look.
    if ((!decision.result || onFacts) && source.cache && cache.Problem().empty()) {
        const ImageCache::SourceRead& read = source.read;
        task.lookup = SourceLookup{read.digest, read.stat, read.statStands, read.fromIndex, source.facts.has_value(),
                                   source.facts ? source.facts->width : 0, source.facts ? source.facts->height : 0};
    }
    return decision;
}

bool HeaderConfirms(const std::string& path, const SourceFacts& facts) {
    uint32_t w = 0, h = 0;
    return ReadPictureSize(path, &w, &h) && w == static_cast<uint32_t>(facts.width) &&
           h == static_cast<uint32_t>(facts.height);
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

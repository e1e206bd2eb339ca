#include "batch/pipeline/load_and_build.h"

#include <cstdio>
#include <optional>
#include <string_view>

#include "batch/pipeline/build_texture.h"
#include "cache/cache_key.h"
#include "cache/digest.h"
#include "cache/image_cache.h"
#include "image/pic.h"
#include "image/tex_image.h"
#include "rules/ini_store.h"

namespace {

constexpr const char* kDefaultsSection = "__DEFAULT_KVNDXTOPTIONS__";

bool IsPowerOfTwo(int32_t v) { return (v & (v - 1)) == 0; }

void PrintToImageLog(const char* text) {
    if (ImageLog* log = CurrentImageLog()) {
        log->Direct(text);
        return;
    }
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// The first matching rule, else the image's own section.
TextureOptions ChooseOptions(const RunRules& rules, const ImageTask& task, int32_t w, int32_t h, ImageLog& log) {
    TextureOptions options = rules.Defaults();
    if (!MatchRule(rules.Rules(), options, task.fullPath.c_str(), task.baseName.c_str(), w, h, log)) {
        options.ApplySection(rules.Path().c_str(), task.baseName.c_str());
    }
    return options;
}

// The tests that need no pixels, only the options and the source's size: Skip, power of 2, too
// small. True, with the line logged and *outcome set, when one of them decides the image.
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
    return false;
}

// The tests of an image that is loaded: options, Skip, size; then the build.
ImageOutcome ChooseAndBuild(const RunRules& rules, const ImageTask& task, TexImage& image, ImageLog& log,
                            std::vector<WrittenFile>* files, TextureOptions* chosen) {
    const int32_t w = image.Width();
    const int32_t h = image.Height();
    const TextureOptions& options = *chosen = ChooseOptions(rules, task, w, h, log);
    ImageOutcome refused = ImageOutcome::Error;
    if (Refused(options, w, h, log, &refused)) return refused;
    image.SetScaleAlgorithm(options.ScaleAlgorithm);
    const int32_t levelW = options.PreScaleX > 1 ? options.PreScaleX : w;
    const int32_t levelH = options.PreScaleY > 1 ? options.PreScaleY : h;
    BuiltTexture built = BuildTexture(options, task.outputPath, log, image, levelW, levelH, task.writeDds);
    *files = std::move(built.files);
    return built.written ? ImageOutcome::Processed : ImageOutcome::Error;
}

// With the source's size known from an earlier decode of the same bytes that logged nothing, the
// options and the tests need no pixels, and a hit needs none at all. False: decode and build.
bool WithoutDecoding(const RunRules& rules, const ImageTask& task, ImageCache& cache, const std::string& digest,
                     const SourceFacts& facts, ImageResult* result) {
    ImageLog log;  // the result's log when the tests decide; a hit's log is the stored one
    const TextureOptions options = ChooseOptions(rules, task, facts.width, facts.height, log);
    if (Refused(options, facts.width, facts.height, log, &result->outcome)) {
        result->log = log.Take();
        return true;
    }
    return cache.Replay(ImageKey(digest, options, task.writeDds), task.outputPath, result);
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
    rules_.Load(path_.c_str(), defaultOptions_);
    return true;
}

bool MatchRule(const RuleSet& rules, TextureOptions& options, const char* fullPath, const char* name, int32_t width,
               int32_t height, ImageLog& log) {
    const TextureRule* rule = rules.Match(fullPath, name, width, height);
    if (!rule) return false;
    options = *rule;
    if (!options.IfComment.empty()) log.Text(kLogBlue, options.IfComment);
    return true;
}

// The working image lives for this call only, so an image decided earlier never touches the library.
ImageResult LoadAndBuild(const RunRules& rules, const ImageTask& task, const ImageLog::Listener& onPiece) {
    ImageResult result;
    ImageCache* cache = ProcessImageCache(task.cache);
    std::string digest;
    // An unreadable source goes the usual way, which says so.
    if (cache && !Sha256OfFile(task.fullPath, &digest)) cache = nullptr;
    SourceFacts facts;
    const bool factsKnown = cache && cache->FindFacts(digest, &facts);
    if (factsKnown && WithoutDecoding(rules, task, *cache, digest, facts, &result)) {
        if (onPiece) {
            for (const LogPiece& piece : result.log) onPiece(piece);
        }
        return result;
    }
    ImageLog log;
    log.SetListener(onPiece);
    TextureOptions options;
    std::optional<SourceFacts> quietFacts;  // the decode's, when it logged nothing
    {
        const CurrentImageLogScope current(log);
        TexImage image;
        const bool loaded = EndsWithCaseless(task.fullPath, ".pic") ? Pic::Load(task.fullPath.c_str(), image)
                                                                    : image.Load(task.fullPath.c_str());
        if (loaded) {
            // Only a decode that logged nothing may be skipped later: its log needs no replay.
            if (log.Pieces().empty()) quietFacts = SourceFacts{image.Width(), image.Height()};
            result.outcome = ChooseAndBuild(rules, task, image, log, &result.files, &options);
        } else {
            log.Log(kLogRed, "LOAD FAILED\n");
            result.outcome = ImageOutcome::Error;
        }
    }
    result.log = log.Take();
    const bool storeFacts = quietFacts && !factsKnown;
    const bool storeEntry = result.outcome == ImageOutcome::Processed;
    std::string digestAfter;
    // A source that changed while it was treated is not stored under its old bytes' digest.
    if (cache && (storeFacts || storeEntry) && Sha256OfFile(task.fullPath, &digestAfter) && digestAfter == digest) {
        if (storeFacts) cache->StoreFacts(digest, *quietFacts);
        if (storeEntry) cache->Store(ImageKey(digest, options, task.writeDds), task.outputPath, result);
    }
    if (cache) result.cacheProblem = cache->Problem();
    return result;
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

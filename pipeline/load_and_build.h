// An image's turn once the run's own tests have passed: load it, choose its options (the first
// matching rule, else its own section), the Skip and size tests, and the texture build. Each
// decision is a text of the image's log; the result says which list the image joins and what it
// wrote; with --explain the log ends with where the options came from, and a task with a picture
// folder gets the result's report part (level_check.h). A build that leaves no texture is an
// error. RunRules holds what every image of a run reads: the defaults with the rules file's defaults section and the numbered rules, with the
// rules file loaded in IniStore for the per-file sections while the RunRules lives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/image_task.h"
#include "pipeline/cache/cache_entry.h"
#include "log/log.h"
#include "rules/rule_selection.h"
#include "rules/texture_options.h"

class ImageCache;
class TexImage;

class RunRules {
public:
    RunRules() = default;
    ~RunRules();
    RunRules(const RunRules&) = delete;
    RunRules& operator=(const RunRules&) = delete;

    // False when the file cannot be loaded; nothing is then held.
    bool Load(const std::string& rulesPath);
    bool Loaded() const { return loaded_; }

    const std::string& Path() const { return path_; }
    const TextureOptions& Defaults() const { return defaultOptions_; }
    // The defaults as TextureOptions::Values spells them, and their OptionsHash.
    const std::vector<std::pair<std::string, std::string>>& DefaultValues() const { return defaultValues_; }
    uint64_t DefaultsHash() const { return defaultsHash_; }
    const RuleSet& Rules() const { return rules_; }

private:
    std::string path_;
    TextureOptions defaultOptions_;
    std::vector<std::pair<std::string, std::string>> defaultValues_;
    uint64_t defaultsHash_ = 0;
    RuleSet rules_;
    bool loaded_ = false;
};

// Replaces options by the first rule of rules that holds for the image, writing the rule's comment
// to log (blue), and returns the rule; null when none holds.
const TextureRule* MatchRule(const RuleSet& rules, TextureOptions& options, const char* fullPath, const char* name,
                             int32_t width, int32_t height, ImageLog& log);

// The image's options as the build chooses them: the first matching rule (its comment logged),
// else the image's own section; *chosenBy, when given, says which.
TextureOptions ChooseOptions(const RunRules& rules, const ImageTask& task, int32_t w, int32_t h, ImageLog& log,
                             std::string* chosenBy = nullptr);

// The tests that need no pixels, only the options and the source's size: Skip, power of 2, too
// small, too large. True, with the line logged and *outcome set, when one of them decides.
bool Refused(const TextureOptions& options, int32_t w, int32_t h, ImageLog& log, ImageOutcome* outcome);

// Loads a source image as a run does: PIC files by their own reader, the rest by the library.
bool LoadSourceImage(const std::string& path, TexImage& image);

// The turn from loading on. The image's log is current for the call, so library texts and what
// the image layer prints land in it; onPiece, when set, sees each piece as it is written, except
// the log of an image decided without decoding, which comes with the result only. With the
// task's cache (image_cache.h), an image whose source bytes, resolved options and run settings were
// built before is written from the cache with the stored log, and one the size tests refuse is
// decided, both without decoding once an earlier decode of the same bytes logged nothing; a built
// image is stored.
ImageResult LoadAndBuild(const RunRules& rules, const ImageTask& task, const ImageLog::Listener& onPiece = {});

// The turn's first two steps alone, for a run that asks the cache on threads of its own, each
// with an ImageCache of its own (never the process's): an image the cache decides needs no
// decoder. The result when it decides: the entry's files written and its log, or a size test
// refusing on the cache's facts, which stands only if the file's header agrees (confirm:
// HeaderConfirms, on the thread that reads headers). Whenever the source was read,
// task.lookup keeps what was found, so that LoadAndBuild goes on from the decode without reading it
// again. Touches no process-wide state but the rules store, which is locked.
struct CacheDecision {
    std::optional<ImageResult> result;
    std::optional<SourceFacts> confirm;
};
CacheDecision DecideFromCache(const RunRules& rules, ImageTask& task, ImageCache& cache);
// True when the file's header gives the size the facts give. Never blocks: a source that is no
// longer a regular file is not looked at (its load says what it is).
bool HeaderConfirms(const std::string& path, const SourceFacts& facts);

// The image library's hooks of a run: error texts go to the current image's log in red, printed
// texts to it as direct text; with no log current, errors are dropped and printed texts go to
// standard output.
void ReportImageError(const char* text);
void RouteImageTextsToLog();

// True when path ends, in any letter case, with text (ASCII).
bool EndsWithCaseless(const std::string& text, const char* suffix);

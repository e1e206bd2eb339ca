// RunPlan: a run's listed images from their first steps to the result lists, whatever runner
// builds them. In list order it begins each image (progress line, output path), takes the tests
// that need no pixels (path lengths, up to date) and hands the rest to the runner while it has
// room. Two images with the same texture never overlap: the later one's tests wait until the
// earlier one is over, so its date check sees, and its texture replaces, the earlier one's, while
// images after it go on. Every image's log is delivered whole and in list order as soon as it and
// every one before it are over (the oldest image's pieces as they come), and the image joins the
// list its result names. The stop flag is read before each image is begun; every image begun is
// finished all the same. Under strict, an image that replaces a texture an earlier image of the
// run wrote gets a yellow line saying so and is counted. An interrupt ends the run at once: the
// images under way are abandoned (they join no list and say nothing more), those that are over
// are delivered, and one red line says how many images were done. A texture cache that could not
// be used is one yellow line after that. Everything shown, and each image's start and end, goes to
// the run's status (run_status.h). A result observer, when set, sees every image once, in list
// order, with its task and whole result, as it joins its list.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "log/log.h"
#include "store/cache_settings.h"

using ResultList = std::vector<std::string>;
class ImageRunner;
class RecurseFilelist;
class RunStatus;

struct PlanSettings {
    std::string outputFolder;
    bool dateCheck = false;
    bool preserveHierarchy = false;
    bool strict = false;
    bool writeDds = false;
    bool explain = false;
    std::string pictureFolder;  // with a report: each task's picture folder
    int64_t rulesFileTime = 0;
    int jobs = 1;  // images the runner treats at once: how far ahead the plan begins images
    const volatile sig_atomic_t* interrupt = nullptr;  // the signal that interrupted the run, or 0
    CacheSettings cache;
};

struct ImageTask;
struct ImageResult;
// An image decided before loading has a result with its outcome and log only.
// The result is the observer's to keep.
using ResultObserver = std::function<void(const ImageTask&, ImageResult&&)>;

struct ResultLists {
    ResultList* errors = nullptr;
    ResultList* skipped = nullptr;
    ResultList* processed = nullptr;
};

struct RunSummary {
    size_t errors = 0, skipped = 0, processed = 0;
    size_t replacedTextures = 0;  // under strict: images that replaced an earlier image's texture
    int interruptSignal = 0;      // the run ended early on this signal (< 0: on the program's own request)
    size_t fromCache = 0;         // images written from the texture cache
    std::string cacheProblem;     // the first image's reason the cache could not be used
    size_t unreadFolders = 0;     // under strict: folders of the input that could not be read
};

RunSummary RunPlan(const PlanSettings& settings, const RecurseFilelist& files, ImageRunner& runner,
                   RunStatus& status, const volatile uint8_t* stopFlag, const ResultLists& lists, const ResultObserver& observer = {});

// The texture path of an image; logs the red fallback line when the path cannot be split.
std::string MakeOutputPath(const PlanSettings& settings, const std::string& baseName, const std::string& relativePath,
                           ImageLog& log);
// True when the texture exists and is at least as new as the source and the rules file.
bool IsUpToDate(const PlanSettings& settings, const std::string& outputPath, const std::string& sourcePath,
                ImageLog& log);

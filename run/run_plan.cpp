#include "run/run_plan.h"

#include <string.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <optional>

#include "pipeline/image_task.h"
#include "store/cache_store.h"
#include "texfile/output_path.h"
#include "texfile/staged_file.h"
#include "run/image_runner.h"
#include "run/run_status.h"
#include "files/recurse_filelist.h"
#include "platform/platform.h"

namespace {

// Images begun ahead of the oldest one not yet delivered, per job: room for the others to go on
// past a large image, without holding the log of the whole tree.
constexpr size_t kAheadPerJob = 64;
// Images begun that wait for an earlier one with the same texture, per job: trees often reuse a
// name in many folders. Each is finished even after a stop, so the number stays small.
constexpr size_t kBlockedPerJob = 8;
// An image of this many pixels or more may be split across threads of its worker.
constexpr uint64_t kThreadedPixels = uint64_t{1} << 20;
// Images brought into view per image begun while the first images go out.
constexpr size_t kFirstViewStep = 4;

// Images first_ .. windowEnd_ - 1 are in view, each with its estimated work; those begun keep their
// log until it is delivered. Of the images in view the largest work is begun first (ties in list
// order; an image after another with the same texture waits until that one is begun), so that a
// large image is not left to run alone at the end. An image waits after its progress line while an
// earlier image with the same texture is unfinished (blocked), and after its tests while the
// runner has no room. Once the whole rest of the list is in view, a large image whose work is more
// than its share of what is left gets several of the cores the run may use.
struct LargestFirst {
    bool operator()(const std::pair<uint64_t, size_t>& a, const std::pair<uint64_t, size_t>& b) const {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    }
};

class Plan final : public ImageRunner::Events {
public:
    Plan(const PlanSettings& settings, const RecurseFilelist& files, ImageRunner& runner, RunStatus& status,
         const volatile uint8_t* stopFlag, const ResultLists& lists, const ResultObserver& observer)
        : settings_(settings), files_(files), runner_(runner), status_(status), stopFlag_(stopFlag), lists_(lists),
          observer_(observer),
          ahead_(kAheadPerJob * static_cast<size_t>(std::max(settings.jobs, 1))),
          blockedLimit_(kBlockedPerJob * static_cast<size_t>(std::max(settings.jobs, 1))) {}

    RunSummary Run() {
        status_.RunStarted(files_.Count());
        NoteTexturesOfTheRun();
        for (;;) {
            if (Interrupted()) return End(Interrupt());
            StartWhatMay();
            BeginWhatMay();
            if (Interrupted()) return End(Interrupt());
            const bool noMore = (windowEnd_ == files_.Count() && candidates_.empty()) || stopped_;
            if (slots_.empty() && noMore) return End(summary_);
            // What the runner keeps for images no one will need goes now, while the last finish.
            if (noMore && toStart_.empty() && blocked_ == 0) runner_.Idle();
            if (runner_.Busy() > 0) runner_.Wait(*this);
        }
    }

    void OnPiece(size_t index, const LogPiece& piece) override {
        Slot& slot = At(index);
        slot.log.Add(piece);
        ++slot.live;
        if (index == first_) DeliverWhatIsOver();
    }

    void OnResult(size_t index, ImageResult result) override {
        Slot& slot = At(index);
        for (size_t i = slot.live; i < result.log.size(); ++i) slot.log.Add(std::move(result.log[i]));
        slot.outcome = result.outcome;
        slot.files = std::move(result.files);
        slot.report = std::move(result.report);
        if (result.fromCache) ++summary_.fromCache;
        if (summary_.cacheProblem.empty()) summary_.cacheProblem = std::move(result.cacheProblem);
        if (settings_.strict && slot.outcome == ImageOutcome::Processed) NoteWrittenTexture(slot);
        Finish(index);
        DeliverWhatIsOver();
    }

private:
    struct Slot {
        ImageWork work;
        bool begun = false;   // its progress line is written
        bool handed = false;  // the runner has it
        ImageTask task;
        ImageLog log;
        size_t live = 0;       // pieces the runner reported before the result
        size_t delivered = 0;  // pieces already delivered
        ImageOutcome outcome = ImageOutcome::Error;
        std::vector<WrittenFile> files;
        std::optional<ImageReport> report;
        bool started = false;  // its tests have begun
        bool done = false;
    };

    Slot& At(size_t index) { return slots_[index - first_]; }

    // Threads of the images the runner has that hold a core (not those it still asks the cache about).
    int32_t CoresBusy() const { return coresBusy_ - runner_.CoresPending(); }

    bool Interrupted() const { return settings_.interrupt && *settings_.interrupt != 0; }

    // The run's closing lines, then its end.
    RunSummary End(const RunSummary& summary) {
        if (!summary.cacheProblem.empty()) {
            ImageLog line;
            line.Log(kLogYellow, "Texture cache %s could not be used (%s); images were built here\n",
                     LocationShown(settings_.cache.location).c_str(), summary.cacheProblem.c_str());
            for (const LogPiece& piece : line.Pieces()) status_.RunLine(piece);
        }
        status_.RunFinished(summary);
        return summary;
    }

    // Gives up what is under way, delivers what is over and says how far the run got.
    RunSummary Interrupt() {
        summary_.interruptSignal = *settings_.interrupt;
        runner_.Abandon(*this);
        for (Slot& slot : slots_) {
            if (slot.done) continue;
            slot.done = true;
            slot.outcome = ImageOutcome::Abandoned;
            if (slot.started) status_.ImageFinished(slot.task, slot.outcome);
        }
        DeliverWhatIsOver();
        const size_t done = summary_.errors + summary_.skipped + summary_.processed;
        ImageLog last;
        const char* name = summary_.interruptSignal > 0 ? ::sigabbrev_np(summary_.interruptSignal) : nullptr;
        if (name) {
            last.Log(kLogRed, "Interrupted by SIG%s: %zu of %zu images done.\n", name, done, files_.Count());
        } else {
            last.Log(kLogRed, "Stopped: %zu of %zu images done.\n", done, files_.Count());
        }
        for (const LogPiece& piece : last.Pieces()) status_.RunLine(piece);
        return summary_;
    }

    // Begins images, the largest first, while the runner would have room for them, not while too
    // many wait for earlier images. A stop ends this: images in view not begun are given up.
    void BeginWhatMay() {
        for (;;) {
            // Reading the view's headers keeps the first images from the workers, which are ready
            // by then: until each job has had one, the view grows by a few only.
            Extend(begun_ < static_cast<size_t>(jobs_) ? kFirstViewStep : viewStep_);
            if (stopped_ || candidates_.empty() || !toStart_.empty() || blocked_ >= blockedLimit_ ||
                CoresBusy() >= jobs_ || !runner_.CanTake()) {
                return;
            }
            if ((stopFlag_ && *stopFlag_ != 0) || Interrupted()) {
                stopped_ = true;
                GiveUpUnbegun();
                DeliverWhatIsOver();
                return;
            }
            const size_t index = candidates_.begin()->second;
            candidates_.erase(candidates_.begin());
            Begin(index);
            DeliverWhatIsOver();
            StartWhatMay();
        }
    }

    // Brings images into view, in list order, with their work: a few per image begun, so that the
    // first begins at once and the view still runs far ahead of the images begun.
    void Extend(size_t most) {
        for (size_t step = 0; step < most && !stopped_ && windowEnd_ < files_.Count() && slots_.size() < ahead_;
             ++step) {
            const size_t index = windowEnd_++;
            const FileEntry& file = files_.At(index);
            slots_.emplace_back();
            Slot& slot = slots_.back();
            slot.task.index = index;
            slot.task.fullPath = file.fullPath;
            slot.task.relativePath = file.relativePath;
            slot.task.baseName = BaseNameOf(FileNameOf(file.fullPath));
            slot.task.outputPath =
                ComposeOutputPath(settings_.outputFolder, slot.task.baseName, file.relativePath, settings_.preserveHierarchy)
                    .path;
            // One image at a time has no order to choose; an image the date check will skip needs no
            // header read.
            platform::FileStatus output;
            if (jobs_ > 1 && (!settings_.dateCheck || !platform::Stat(slot.task.outputPath, &output))) {
                slot.work = runner_.Work(slot.task);
            }
            workLeft_ += slot.work.Total();
            ++unbegun_;
            std::deque<size_t>& sameTexture = notBegun_[slot.task.outputPath];
            sameTexture.push_back(index);
            if (sameTexture.size() == 1) candidates_.emplace(slot.work.Total(), index);
        }
    }

    // Threads of the image's worker, once the whole rest of the list is in view: its share of the
    // work left in cores, rounded down. In the first wave, while no image is over, nothing gives
    // cores back soon: the free ones are shared among this image and those not begun. Later, among
    // the last images, the cores are shared out among those not begun, since the images under way
    // are about to give theirs back.
    int32_t ThreadsFor(const Slot& slot) const {
        if (slot.work.pixels < kThreadedPixels || windowEnd_ < files_.Count() || workLeft_ == 0) return 1;
        const uint64_t jobs = static_cast<uint64_t>(jobs_);
        const uint64_t share = slot.work.Total() * jobs / workLeft_;
        const uint64_t free = static_cast<uint64_t>(std::max(jobs_ - CoresBusy(), 1));
        if (imagesOver_ == 0) {
            return static_cast<int32_t>(std::clamp<uint64_t>(std::min(std::max(share, free / (unbegun_ + 1)), free), 1, jobs));
        }
        const uint64_t even = jobs / (unbegun_ + 1);
        return static_cast<int32_t>(std::clamp<uint64_t>(std::min(std::max(share, even), std::max(free, even)), 1, jobs));
    }

    void GiveUpUnbegun() {
        for (Slot& slot : slots_) {
            if (slot.begun) continue;
            slot.done = true;
            slot.outcome = ImageOutcome::Abandoned;
        }
        candidates_.clear();
        notBegun_.clear();
        unbegun_ = 0;
    }

    // The progress line and the output path; the tests follow unless an earlier image with the same
    // texture is unfinished.
    void Begin(size_t index) {
        Slot& slot = At(index);
        slot.begun = true;
        ++begun_;
        --unbegun_;
        const FileEntry& file = files_.At(index);
        {
            const auto waiting = notBegun_.find(slot.task.outputPath);
            waiting->second.pop_front();
            if (waiting->second.empty()) {
                notBegun_.erase(waiting);
            } else {
                const size_t after = waiting->second.front();
                candidates_.emplace(At(after).work.Total(), after);
            }
        }
        const std::string name = FileNameOf(file.fullPath);
        slot.log.Log(kLogDefault, "%4d/%4d %s ", static_cast<int>(index + 1), static_cast<int>(files_.Count()),
                     Shown(name).c_str());
        slot.task.outputPath = MakeOutputPath(settings_, slot.task.baseName, file.relativePath, slot.log);
        RemoveLeftoversOnce(platform::FolderOf(slot.task.outputPath));
        slot.task.writeDds = settings_.writeDds;
        slot.task.escapeNames = NameEscaping();
        slot.task.explain = settings_.explain;
        slot.task.pictureFolder = settings_.pictureFolder;
        slot.task.cache = settings_.cache;
        std::deque<size_t>& sameTexture = unfinished_[slot.task.outputPath];
        sameTexture.push_back(index);
        if (sameTexture.size() == 1) {
            Check(index);
        } else {
            ++blocked_;
        }
    }

    // The tests that need no pixels; an image they do not decide waits for the runner, first when
    // it waited for an earlier image with its texture (a chain of such images runs one by one, so
    // each link that waits longer makes the whole chain later).
    void Check(size_t index, bool afterEarlier = false) {
        Slot& slot = At(index);
        slot.started = true;
        status_.ImageStarted(slot.task);
        for (const std::string* path : {&slot.task.fullPath, &slot.task.outputPath}) {
            if (!PathFitsPlatform(*path)) {
                slot.log.Log(kLogRed, "Path too long for this system: %s\n", Shown(*path).c_str());
                slot.outcome = ImageOutcome::Error;
                Finish(index);
                return;
            }
        }
        // Reading a FIFO or a device would wait forever or never end.
        platform::FileStatus status;
        if (platform::Stat(slot.task.fullPath, &status) && !status.isRegular) {
            slot.log.Log(kLogRed, "Not a regular file: %s\n", Shown(slot.task.fullPath).c_str());
            slot.outcome = ImageOutcome::Error;
            Finish(index);
            return;
        }
        if (settings_.dateCheck && IsUpToDate(settings_, slot.task.outputPath, slot.task.fullPath, slot.log)) {
            slot.log.Log(kLogGreen, "Skipped: Up to date\n");
            slot.outcome = ImageOutcome::Skipped;
            Finish(index);
            return;
        }
        if (afterEarlier) {
            toStart_.push_front(index);
        } else {
            toStart_.push_back(index);
        }
    }

    // Per output folder, the texture names this run writes there.
    void NoteTexturesOfTheRun() {
        for (size_t i = 0; i < files_.Count(); ++i) {
            const FileEntry& file = files_.At(i);
            const std::string path = ComposeOutputPath(settings_.outputFolder, BaseNameOf(FileNameOf(file.fullPath)),
                                                       file.relativePath, settings_.preserveHierarchy)
                                         .path;
            textures_[platform::FolderOf(path)].insert(FileNameOf(path));
        }
    }

    // Before the first image of a folder is handed out, no image of this run writes there yet: the
    // temporary files a killed run left of this run's textures go, in one listing.
    void RemoveLeftoversOnce(const std::string& folder) {
        const auto found = textures_.find(folder);
        if (found == textures_.end()) return;
        const std::set<std::string> names = std::move(found->second);
        textures_.erase(found);
        RemoveStagedLeftovers(folder, [&](const std::string& target) { return names.count(TextureOfOutputFile(target)) > 0; });
    }

    void StartWhatMay() {
        while (!toStart_.empty() && runner_.CanTake()) {
            const size_t index = toStart_.front();
            toStart_.pop_front();
            Slot& slot = At(index);
            // Its threads depend on the whole rest of the list (a deque keeps references).
            if (slot.work.pixels >= kThreadedPixels) Extend(ahead_);
            slot.task.threads = ThreadsFor(slot);
            slot.handed = true;
            coresBusy_ += slot.task.threads;
            runner_.Start(slot.task);
        }
    }

    // The image is over; the next one with the same texture may go on.
    void Finish(size_t index) {
        Slot& slot = At(index);
        slot.done = true;
        workLeft_ -= slot.work.Total();
        ++imagesOver_;
        if (slot.handed) coresBusy_ -= slot.task.threads;
        status_.ImageFinished(slot.task, slot.outcome);
        const auto found = unfinished_.find(slot.task.outputPath);
        found->second.pop_front();
        if (found->second.empty()) {
            unfinished_.erase(found);
            return;
        }
        --blocked_;
        Check(found->second.front(), true);
    }

    void NoteWrittenTexture(Slot& slot) {
        const auto [earlier, first] = writers_.try_emplace(slot.task.outputPath, slot.task.relativePath);
        if (first) return;
        slot.log.Log(kLogYellow, "Replaced %s, which %s wrote earlier in this run\n",
                     Shown(slot.task.outputPath).c_str(), Shown(earlier->second).c_str());
        earlier->second = slot.task.relativePath;
        ++summary_.replacedTextures;
    }

    // Delivers what may be delivered, in order: the oldest image's pieces as they come, and each
    // image that is over with its list.
    void DeliverWhatIsOver() {
        while (!slots_.empty()) {
            Slot& slot = slots_.front();
            const std::vector<LogPiece>& pieces = slot.log.Pieces();
            // An image abandoned says nothing more than what is out already.
            if (!slot.begun && !slot.done) return;
            const bool say = slot.done ? slot.outcome != ImageOutcome::Abandoned : !Interrupted();
            if (slot.delivered < pieces.size() && say) {
                status_.ImagePieces(slot.task, std::span(pieces).subspan(slot.delivered));
                slot.delivered = pieces.size();
                lineOpen_ = slot.log.LineOpen();
            }
            if (!slot.done) return;
            if (slot.outcome == ImageOutcome::Abandoned && slot.delivered > 0 && lineOpen_) {
                const LogPiece end{kLogDefault, false, "\n"};
                status_.ImagePieces(slot.task, {&end, 1});
                lineOpen_ = false;
            }
            AddToList(slot);
            if (observer_ && slot.outcome != ImageOutcome::Abandoned) {
                observer_(slot.task, ImageResult{slot.outcome, slot.log.Take(), std::move(slot.files),
                                                       std::move(slot.report)});
            }
            slots_.pop_front();
            ++first_;
        }
    }

    void AddToList(const Slot& slot) {
        ResultList* list = nullptr;
        switch (slot.outcome) {
            case ImageOutcome::Error: list = lists_.errors, ++summary_.errors; break;
            case ImageOutcome::Skipped: list = lists_.skipped, ++summary_.skipped; break;
            case ImageOutcome::Processed: list = lists_.processed, ++summary_.processed; break;
            case ImageOutcome::Abandoned: return;
        }
        if (list) list->push_back(slot.task.relativePath);
    }

    const PlanSettings& settings_;
    const RecurseFilelist& files_;
    ImageRunner& runner_;
    RunStatus& status_;
    const volatile uint8_t* stopFlag_;
    const ResultLists& lists_;
    const ResultObserver& observer_;
    const size_t ahead_;
    const size_t blockedLimit_;
    const int32_t jobs_ = std::max(settings_.jobs, 1);
    const size_t viewStep_ = 4 * static_cast<size_t>(jobs_);
    std::deque<Slot> slots_;
    size_t first_ = 0, windowEnd_ = 0;
    // Images in view not yet begun, the largest work first, ties in list order; of several with
    // the same texture only the first is here, the others wait in notBegun_.
    std::set<std::pair<uint64_t, size_t>, LargestFirst> candidates_;
    std::map<std::string, std::deque<size_t>> notBegun_;
    uint64_t workLeft_ = 0;  // of the images in view not yet over
    size_t unbegun_ = 0;     // images in view not yet begun
    size_t begun_ = 0;       // images begun so far
    int32_t coresBusy_ = 0;  // threads of the images the runner has
    size_t imagesOver_ = 0;
    // Per texture path, the unfinished images that write it, in order; only the first may go on.
    std::map<std::string, std::deque<size_t>> unfinished_;
    // Under strict: per texture path, the image that last wrote it in this run.
    std::map<std::string, std::string> writers_;
    // Output folders not yet cleared of leftovers, with the texture names of the run in each.
    std::map<std::string, std::set<std::string>> textures_;
    size_t blocked_ = 0;           // images begun that wait for an earlier one
    std::deque<size_t> toStart_;  // images tested that wait for room in the runner
    bool stopped_ = false;
    bool lineOpen_ = false;  // the last text delivered left its line open
    RunSummary summary_;
};

}  // namespace

RunSummary RunPlan(const PlanSettings& settings, const RecurseFilelist& files, ImageRunner& runner,
                   RunStatus& status, const volatile uint8_t* stopFlag, const ResultLists& lists,
                   const ResultObserver& observer) {
    return Plan(settings, files, runner, status, stopFlag, lists, observer).Run();
}

std::string MakeOutputPath(const PlanSettings& settings, const std::string& baseName, const std::string& relativePath,
                           ImageLog& log) {
    const OutputPath result = ComposeOutputPath(settings.outputFolder, baseName, relativePath, settings.preserveHierarchy);
    if (result.wingedIt) log.Log(kLogRed, "Had problems determining output filename. Winging it.");
    return result.path;
}

bool IsUpToDate(const PlanSettings& settings, const std::string& outputPath, const std::string& sourcePath,
                ImageLog& log) {
    platform::FileStatus output, source;
    if (!platform::Stat(outputPath, &output)) return false;
    if (!platform::Stat(sourcePath, &source)) {
        log.Log(kLogRed, "Had problems determining timestamp of input file. Forcing munge");
        return false;
    }
    return output.modifiedTime >= source.modifiedTime && output.modifiedTime >= settings.rulesFileTime;
}

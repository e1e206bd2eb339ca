#include "run/worker_runner.h"

#include <algorithm>

#include "pipeline/load_and_build.h"
#include "pipeline/peak_memory.h"
#include "platform/interrupt.h"
#include "platform/platform.h"

// The cache's recent word: each image it decided counts one up, each it lacked one down, within
// these bounds; at the lower mark the workers ask it themselves, from the upper one the plan's
// order needs no header (the images hardly come to a worker).
constexpr int kCacheScoreBound = 8;
constexpr int kCacheScoreLacking = -4;
constexpr int kCacheScoreTrusted = 4;

WorkerRunner::WorkerRunner(const std::string& program, const RunRules& rules, int jobs, int imageTimeoutSeconds,
                           uint64_t memoryBudget, const CacheSettings& askCache)
    : rules_(rules), pool_(program, rules.Path(), jobs, imageTimeoutSeconds), here_(rules), jobs_(std::max(jobs, 1)),
      budget_(memoryBudget) {
    if (!askCache.location.empty()) replays_ = std::make_unique<ReplayPool>(rules, ReplayThreads(askCache, jobs));
}

bool WorkerRunner::CanTake() const {
    if (pool_.Broken()) return here_.CanTake();
    // The plan holds the images for workers to the job count (CoresPending), so each finds a worker
    // once the cache leaves it; at most as many again wait for the cache's word.
    if (replays_) return waiting_.empty() && replays_->Busy() < static_cast<size_t>(jobs_);
    return waiting_.empty() && pool_.CanTake();
}

ImageWork WorkerRunner::Work(const ImageTask& task) const {
    // While the cache decides nearly every image, the order is the list's: a header read on this
    // thread for each would be most of what the run spends on an image here. Images the cache may
    // lack keep the largest-first order, which a run that builds needs.
    if (replays_ && cacheScore_ >= kCacheScoreTrusted) return {};
    platform::FileStatus source;
    if (!platform::Stat(task.fullPath, &source) || !source.isRegular) return {};
    const ImageWork work = EstimateWork(rules_, task);
    if (budget_ != 0) work_[task.index] = work;
    return work;
}

void WorkerRunner::Start(ImageTask task) {
    const bool askable = replays_ && !task.cache.location.empty() && task.pictureFolder.empty();
    if (askable && cacheScore_ > kCacheScoreLacking) {
        coresAsked_ += task.threads;
        replays_->Add(std::move(task));
        return;
    }
    // A cache that lacks most images is left to the workers to ask, as with no threads here.
    if (askable) {
        forWorkers_.push_back(std::move(task));
        HandForWorkers();
        return;
    }
    StartInWorker(std::move(task));
}

void WorkerRunner::Score(bool decided) {
    cacheScore_ = std::clamp(cacheScore_ + (decided ? 1 : -1), -kCacheScoreBound, kCacheScoreBound);
}

// What the cache decided comes out now; the rest waits for a worker.
bool WorkerRunner::TakeDecided(Events& events) {
    bool reported = false;
    for (ReplayPool::Done& done : replays_->Take()) {
        coresAsked_ -= done.task.threads;
        const size_t index = done.task.index;
        CacheDecision& decision = done.decision;
        // Headers are read on this thread only (the image library's state is the process's).
        const bool decided = decision.result && (!decision.confirm || HeaderConfirms(done.task.fullPath, *decision.confirm));
        if (!done.abandoned) Score(decided);
        if (done.abandoned || decided) {
            work_.erase(index);
            events.OnResult(index, done.abandoned ? ImageResult{ImageOutcome::Abandoned, {}, {}} : std::move(*decision.result));
            reported = true;
            continue;
        }
        forWorkers_.push_back(std::move(done.task));
    }
    return reported;
}

// An image for the workers goes to an idle one; while there is none, one starts for each image
// that waits, up to the job count, and the images wait for them.
void WorkerRunner::HandForWorkers() {
    while (!forWorkers_.empty()) {
        if (!pool_.Broken() && pool_.Idle() == 0) {
            while (pool_.Starting() < forWorkers_.size() && pool_.StartAhead()) {
            }
            if (pool_.Starting() > 0 || !pool_.CanTake()) return;
        }
        StartInWorker(std::move(forWorkers_.front()));
        forWorkers_.pop_front();
    }
}

void WorkerRunner::StartInWorker(ImageTask task) {
    uint64_t peak = 0;
    if (budget_ != 0) {
        const auto known = work_.find(task.index);
        if (known == work_.end()) {
            peak = EstimatePeakBytes(rules_, task);
        } else {
            peak = PeakBytesOf(known->second, task.threads);
            work_.erase(known);
        }
    }
    if (!waiting_.empty() || !Fits(peak)) {
        waiting_.push_back(Waiting{std::move(task), peak});
        return;
    }
    Hand(std::move(task), peak);
}

void WorkerRunner::Hand(ImageTask task, uint64_t peak) {
    if (!pool_.Hand(task)) {
        here_.Start(std::move(task));
        return;
    }
    inUse_ += peak;
    peaks_[task.index] = peak;
}

void WorkerRunner::HandWaiting() {
    while (!waiting_.empty() && (pool_.CanTake() || pool_.Broken()) && Fits(waiting_.front().peak)) {
        Waiting next = std::move(waiting_.front());
        waiting_.pop_front();
        Hand(std::move(next.task), next.peak);
    }
}

void WorkerRunner::Over(size_t index) {
    const auto found = peaks_.find(index);
    if (found == peaks_.end()) return;
    inUse_ -= found->second;
    peaks_.erase(found);
}

void WorkerRunner::Wait(Events& events) {
    for (;;) {
        bool reported = replays_ && TakeDecided(events);
        HandForWorkers();
        HandWaiting();
        if (here_.Busy() > 0) {
            here_.Wait(events);
            HandWaiting();
            return;
        }
        if (reported) return;
        std::vector<int> wakes;
        if (replays_ && replays_->Busy() > 0) {
            replays_->Flush();
            wakes.push_back(replays_->WakeFd());
        }
        if (!forWorkers_.empty()) wakes.push_back(pool_.StartedFd());
        if (pool_.Busy() == 0 && wakes.empty()) return;
        for (WorkerReport& report : pool_.Collect(wakes)) {
            Over(report.task.index);
            if (report.notStarted) {
                here_.Start(std::move(report.task));
            } else {
                if (replays_ && !report.task.lookup && !report.task.cache.location.empty()) Score(report.result.fromCache);
                events.OnResult(report.task.index, std::move(report.result));
                reported = true;
            }
        }
        HandWaiting();
        if ((reported && here_.Busy() == 0) || platform::InterruptSignal() != 0) return;
    }
}

void WorkerRunner::Abandon(Events& events) {
    if (replays_) {
        // What the cache decided stands; what it did not is given up.
        for (ReplayPool::Done& done : replays_->Finish()) {
            coresAsked_ -= done.task.threads;
            const bool decided = !done.abandoned && done.decision.result && !done.decision.confirm;
            events.OnResult(done.task.index,
                            decided ? std::move(*done.decision.result) : ImageResult{ImageOutcome::Abandoned, {}, {}});
        }
    }
    for (const ImageTask& task : forWorkers_) events.OnResult(task.index, ImageResult{ImageOutcome::Abandoned, {}, {}});
    forWorkers_.clear();
    for (WorkerReport& report : pool_.Abandon()) {
        Over(report.task.index);
        events.OnResult(report.task.index, std::move(report.result));
    }
    for (const Waiting& waiting : waiting_) events.OnResult(waiting.task.index, ImageResult{ImageOutcome::Abandoned, {}, {}});
    waiting_.clear();
    here_.Abandon(events);
}

// WorkerRunner: images built in worker processes (worker_pool.h). Images that no worker can take,
// because workers cannot be started, are built in this process instead, so a run always ends
// with every image it handed out treated. With a memory budget, an image is handed out only while
// the estimated peaks (peak_memory.h) of the images under way and its own fit in the budget; an
// image too large for the budget on its own still runs, alone. Images wait in list order. With the
// texture cache and no report, an image is first asked of the cache on threads of this process
// (replay_pool.h): one it decides needs no worker, and the others go to workers with the lookup
// made; workers then start only as images need them. While the cache lacks most images (a cold
// run), images go straight to the workers, which ask it themselves; what they find is counted
// too, so a cache that fills turns the asking back here.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "run/image_runner.h"
#include "run/replay_pool.h"
#include "run/worker_pool.h"

class WorkerRunner final : public ImageRunner {
public:
    // rules: this process's copy, for the images it builds itself. memoryBudget 0: no budget.
    // askCache, when it names a cache: the run's images go to it first (a cache and no report).
    WorkerRunner(const std::string& program, const RunRules& rules, int jobs, int imageTimeoutSeconds,
                 uint64_t memoryBudget, const CacheSettings& askCache = {});

    // A worker gets ready while the caller lists the tree (worker_pool.h); none when the cache may
    // decide every image.
    void StartAhead() {
        if (!replays_) pool_.StartAhead();
    }

    ImageWork Work(const ImageTask& task) const override;
    bool CanTake() const override;
    int32_t CoresPending() const override { return coresAsked_; }
    void Start(ImageTask task) override;
    size_t Busy() const override {
        return pool_.Busy() + here_.Busy() + waiting_.size() + forWorkers_.size() + (replays_ ? replays_->Busy() : 0);
    }
    void Wait(Events& events) override;
    void Abandon(Events& events) override;
    // Not while the cache may still leave images to workers.
    void Idle() override {
        if (!replays_ || (replays_->Busy() == 0 && forWorkers_.empty())) pool_.RetireIdle();
    }

private:
    struct Waiting {
        ImageTask task;
        uint64_t peak;
    };
    bool Fits(uint64_t peak) const { return budget_ == 0 || inUse_ == 0 || inUse_ + peak <= budget_; }
    void StartInWorker(ImageTask task);
    void Score(bool decided);
    bool TakeDecided(Events& events);
    void HandForWorkers();
    void HandWaiting();
    void Hand(ImageTask task, uint64_t peak);
    void Over(size_t index);

    const RunRules& rules_;
    WorkerPool pool_;
    LocalRunner here_;
    const int jobs_;
    const uint64_t budget_;
    uint64_t inUse_ = 0;
    std::map<size_t, uint64_t> peaks_;  // images under way in workers
    std::deque<Waiting> waiting_;       // begun, waiting for memory
    std::unique_ptr<ReplayPool> replays_;  // with askCache
    std::deque<ImageTask> forWorkers_;     // with askCache: waiting for a worker to start
    int32_t coresAsked_ = 0;               // threads of the images in replays_
    int cacheScore_ = 0;                   // low: the cache lacked most images of late
    mutable std::map<size_t, ImageWork> work_;  // read for the plan, kept for the memory estimate
};

// WorkerRunner: images built in worker processes (worker_pool.h). Images that no worker can take,
// because workers cannot be started, are built in this process instead, so a run always ends
// with every image it handed out treated. With a memory budget, an image is handed out only while
// the estimated peaks (peak_memory.h) of the images under way and its own fit in the budget; an
// image too large for the budget on its own still runs, alone. Images wait in list order.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "run/image_runner.h"
#include "run/worker_pool.h"

class WorkerRunner final : public ImageRunner {
public:
    // rules: this process's copy, for the images it builds itself. memoryBudget 0: no budget.
    WorkerRunner(const std::string& program, const RunRules& rules, int jobs, int imageTimeoutSeconds,
                 uint64_t memoryBudget);

    // A worker gets ready while the caller lists the tree (worker_pool.h).
    void StartAhead() { pool_.StartAhead(); }

    ImageWork Work(const ImageTask& task) const override;
    bool CanTake() const override;
    void Start(ImageTask task) override;
    size_t Busy() const override { return pool_.Busy() + here_.Busy() + waiting_.size(); }
    void Wait(Events& events) override;
    void Abandon(Events& events) override;
    void Idle() override { pool_.RetireIdle(); }

private:
    struct Waiting {
        ImageTask task;
        uint64_t peak;
    };
    bool Fits(uint64_t peak) const { return budget_ == 0 || inUse_ == 0 || inUse_ + peak <= budget_; }
    void HandWaiting();
    void Hand(ImageTask task, uint64_t peak);
    void Over(size_t index);

    const RunRules& rules_;
    WorkerPool pool_;
    LocalRunner here_;
    const uint64_t budget_;
    uint64_t inUse_ = 0;
    std::map<size_t, uint64_t> peaks_;  // images under way in workers
    std::deque<Waiting> waiting_;       // begun, waiting for memory
    mutable std::map<size_t, ImageWork> work_;  // read for the plan, kept for the memory estimate
};

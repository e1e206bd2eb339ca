// WorkerRunner: images built in worker processes (worker_pool.h). Images that no worker can take,
// because workers cannot be started, are built in this process instead, so a run always ends
// with every image it handed out treated.
#pragma once

#include <string>

#include "batch/run/image_runner.h"
#include "batch/run/worker_pool.h"

class WorkerRunner final : public ImageRunner {
public:
    // rules: this process's copy, for the images it builds itself.
    WorkerRunner(const std::string& program, const RunRules& rules, int jobs, int imageTimeoutSeconds);

    // A worker gets ready while the caller lists the tree (worker_pool.h).
    void StartAhead() { pool_.StartAhead(); }

    bool CanTake() const override { return pool_.CanTake() || (pool_.Broken() && here_.CanTake()); }
    void Start(ImageTask task) override;
    size_t Busy() const override { return pool_.Busy() + here_.Busy(); }
    void Wait(Events& events) override;
    void Abandon(Events& events) override;
    void Idle() override { pool_.RetireIdle(); }

private:
    WorkerPool pool_;
    LocalRunner here_;
};

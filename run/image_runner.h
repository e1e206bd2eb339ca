// ImageRunner: where a run's images are loaded and built. The run plan hands it tasks whose
// tests before loading have passed, while CanTake says it has room, and waits on it; the runner
// reports each task's result once (and, if it can, the result's log pieces as they are written).
// LocalRunner builds in this process, one task at a time, inside Wait; WorkerRunner
// (worker_runner.h) builds in worker processes. One thread owns a runner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "pipeline/image_task.h"
#include "pipeline/peak_memory.h"
#include "log/log.h"

class RunRules;

class ImageRunner {
public:
    class Events {
    public:
        // A piece of the log of a task that is not over yet; its result's log repeats it.
        virtual void OnPiece(size_t index, const LogPiece& piece) = 0;
        virtual void OnResult(size_t index, ImageResult result) = 0;

    protected:
        ~Events() = default;
    };

    virtual ~ImageRunner() = default;
    // The task's estimated work for the plan's schedule (peak_memory.h); none: list order. Never
    // opens what is not a regular file (a FIFO would hold the run).
    virtual ImageWork Work(const ImageTask& task) const {
        (void)task;
        return {};
    }
    virtual bool CanTake() const = 0;  // Start would begin the task now; true whenever Busy() is 0
    // Threads of the tasks started that hold no core yet (the cache is asked about them first), so
    // that the plan hands out more meanwhile.
    virtual int32_t CoresPending() const { return 0; }
    virtual void Start(ImageTask task) = 0;
    virtual size_t Busy() const = 0;  // tasks started and not yet reported
    // Returns once at least one task started is reported (at once when Busy() is 0), or early
    // when the process is interrupted.
    virtual void Wait(Events& events) = 0;
    // The run was interrupted: every task not yet reported is given up and reported Abandoned,
    // leaving no temporary file.
    virtual void Abandon(Events& events) = 0;
    // No task will come for a while: resources kept for them may go.
    virtual void Idle() {}
};

class LocalRunner final : public ImageRunner {
public:
    explicit LocalRunner(const RunRules& rules) : rules_(rules) {}
    bool CanTake() const override { return tasks_.empty(); }
    void Start(ImageTask task) override { tasks_.push_back(std::move(task)); }
    size_t Busy() const override { return tasks_.size(); }
    // Builds every task started, in order, reporting each piece as it is written; a build under
    // way when an interrupt comes stops between levels.
    void Wait(Events& events) override;
    void Abandon(Events& events) override;

private:
    const RunRules& rules_;
    std::deque<ImageTask> tasks_;
};

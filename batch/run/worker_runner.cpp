/*
 * Offers each image to the worker pool and falls back to here_ when the pool refuses it or reports
 * it not started.
 */
#include "batch/run/worker_runner.h"

#include "batch/pipeline/load_and_build.h"

WorkerRunner::WorkerRunner(const std::string& program, const RunRules& rules, int jobs, int imageTimeoutSeconds)
    : pool_(program, rules.Path(), jobs, imageTimeoutSeconds), here_(rules) {}

void WorkerRunner::Start(ImageTask task) {
    // Not moved into Hand, because here_ still needs the task after a refusal.
    if (!pool_.Hand(task)) here_.Start(std::move(task));
}

void WorkerRunner::Wait(Events& events) {
    // While here_ has work, pool reports stay uncollected until a later call.
    if (here_.Busy() == 0) {
        for (WorkerReport& report : pool_.Collect()) {
            if (report.notStarted) {
                here_.Start(std::move(report.task));
            } else {
                events.OnResult(report.task.index, std::move(report.result));
            }
        }
    }
    // Also covers tasks the pool gave back just above.
    here_.Wait(events);
}

void WorkerRunner::Abandon(Events& events) {
    for (WorkerReport& report : pool_.Abandon()) {
        events.OnResult(report.task.index, ImageResult{ImageOutcome::Abandoned, {}, {}});
    }
    here_.Abandon(events);
}

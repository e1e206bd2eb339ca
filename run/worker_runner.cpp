#include "run/worker_runner.h"

#include "pipeline/load_and_build.h"
#include "pipeline/peak_memory.h"

WorkerRunner::WorkerRunner(const std::string& program, const RunRules& rules, int jobs, int imageTimeoutSeconds,
                           uint64_t memoryBudget)
    : rules_(rules), pool_(program, rules.Path(), jobs, imageTimeoutSeconds), here_(rules), budget_(memoryBudget) {}

bool WorkerRunner::CanTake() const {
    if (pool_.Broken()) return here_.CanTake();
    return waiting_.empty() && pool_.CanTake();
}

ImageWork WorkerRunner::Work(const ImageTask& task) const {
    const ImageWork work = EstimateWork(rules_, task);
    if (budget_ != 0) work_[task.index] = work;
    return work;
}

void WorkerRunner::Start(ImageTask task) {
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
    HandWaiting();
    if (here_.Busy() == 0) {
        for (WorkerReport& report : pool_.Collect()) {
            Over(report.task.index);
            if (report.notStarted) {
                here_.Start(std::move(report.task));
            } else {
                events.OnResult(report.task.index, std::move(report.result));
            }
        }
    }
    here_.Wait(events);
    HandWaiting();
}

void WorkerRunner::Abandon(Events& events) {
    for (WorkerReport& report : pool_.Abandon()) {
        Over(report.task.index);
        events.OnResult(report.task.index, std::move(report.result));
    }
    for (const Waiting& waiting : waiting_) events.OnResult(waiting.task.index, ImageResult{ImageOutcome::Abandoned, {}, {}});
    waiting_.clear();
    here_.Abandon(events);
}

/*
 * Drains the queue of started tasks from the front, either building each one on the calling thread
 * or reporting it abandoned.
 */
#include "pipeline/load_and_build.h"
#include "run/image_runner.h"

void LocalRunner::Wait(Events& events) {
    while (!tasks_.empty()) {
        const ImageTask task = std::move(tasks_.front());
        tasks_.pop_front();
        ImageResult result =
            LoadAndBuild(rules_, task, [&](const LogPiece& piece) { events.OnPiece(task.index, piece); });
        events.OnResult(task.index, std::move(result));
    }
}

void LocalRunner::Abandon(Events& events) {
    while (!tasks_.empty()) {
        // Copied out first, since pop_front destroys the task it is read from.
        const size_t index = tasks_.front().index;
        tasks_.pop_front();
        events.OnResult(index, ImageResult{ImageOutcome::Abandoned, {}, {}});
    }
}

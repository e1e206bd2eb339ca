// A run's images in worker processes. This process takes each image's first steps itself (progress
// line, output path, path and up-to-date tests) in list order, hands those that need loading to
// the pool, and emits every image's log whole, in list order, once it and all before it are over.
// Two images with the same texture path never overlap: the later one waits for the earlier, so
// the later one's date check sees and its texture replaces the earlier one's, as in one process.
#include <sys/sysinfo.h>

#include <algorithm>
#include <deque>
#include <map>
#include <sched.h>

#include "batch/batch_converter.h"
#include "batch/worker_pool.h"
#include "batch/worker_process.h"
#include "files/recurse_filelist.h"

namespace {

// Images begun ahead of the oldest one not yet emitted, per job: room for the others to go on
// past a large image, without holding the log of the whole tree.
constexpr size_t kAheadPerJob = 64;

struct Slot {
    ImageLog log;
    BatchConverter::ImageOutcome outcome = BatchConverter::ImageOutcome::Error;
    std::string baseName;
    std::string outputPath;
    bool done = false;
    bool inThisProcess = false;  // no worker could be started for it
};

}  // namespace

int DefaultJobCount() {
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0) {
        const int count = CPU_COUNT(&cores);
        if (count > 0) return count;
    }
    return std::max(get_nprocs(), 1);
}

void BatchConverter::RunInWorkers(const RecurseFilelist& files, const volatile uint8_t* stopFlag,
                                  const ResultLists& lists, ParallelSettings parallel) {
    const size_t count = files.Count();
    WorkerPool pool(WorkerProgram(), rulesPath, parallel.jobs, parallel.imageTimeoutSeconds);
    const size_t ahead = kAheadPerJob * static_cast<size_t>(parallel.jobs);
    std::deque<Slot> slots;  // images first .. next - 1
    size_t first = 0, next = 0;
    std::map<std::string, int> texturesInWork;  // output paths of images handed out
    bool stopped = false;
    bool waiting = false;  // image next - 1 has begun and waits for its predecessor or a worker
    ImageStart start;

    const auto finish = [&](size_t index, ImageOutcome outcome) {
        Slot& slot = slots[index - first];
        slot.outcome = outcome;
        slot.done = true;
    };
    const auto release = [&](const std::string& path) {
        if (--texturesInWork[path] == 0) texturesInWork.erase(path);
    };
    // The last tests before loading, and the hand-over. False while the image must wait.
    const auto advance = [&](size_t index) {
        Slot& slot = slots[index - first];
        if (texturesInWork.count(slot.outputPath) != 0) return false;
        if (!pool.Broken() && !pool.CanTake()) return false;
        imageLog_ = &slot.log;
        ImageOutcome outcome;
        const bool decided = DecidedBeforeLoad(files.At(index), start, &outcome);
        imageLog_ = nullptr;
        if (decided) {
            finish(index, outcome);
            return true;
        }
        ++texturesInWork[slot.outputPath];
        if (!pool.Hand(WorkerTask{index, files.At(index).fullPath, start.baseName, start.outputPath})) {
            slot.inThisProcess = true;
        }
        return true;
    };

    for (;;) {
        while (!stopped) {
            if (waiting) {
                if (!advance(next - 1)) break;
                waiting = false;
            }
            if (next == count || slots.size() >= ahead) break;
            if (stopFlag && *stopFlag != 0) {
                stopped = true;
                break;
            }
            slots.emplace_back();
            imageLog_ = &slots.back().log;
            start = BeginImage(next, count, files.At(next));
            imageLog_ = nullptr;
            slots.back().baseName = start.baseName;
            slots.back().outputPath = start.outputPath;
            ++next;
            waiting = true;
        }
        if (stopped && waiting) {
            // Begun before the stop: it is finished all the same.
            if (advance(next - 1)) waiting = false;
        }

        // Emit what is over, in order; an image no worker took is treated here when its turn comes.
        while (!slots.empty() && (slots.front().done || slots.front().inThisProcess)) {
            Slot& slot = slots.front();
            EmitImageLog(windowMode, slot.log);
            if (!slot.done) {
                slot.outcome = LoadAndBuild(files.At(first).fullPath, slot.baseName, slot.outputPath);
                release(slot.outputPath);
            }
            lists.Add(slot.outcome, files.At(first).relativePath);
            slots.pop_front();
            ++first;
        }
        if (slots.empty() && !waiting && (next == count || stopped)) break;
        if (pool.Busy() == 0) continue;

        for (WorkerReport& report : pool.Collect()) {
            Slot& slot = slots[report.slot - first];
            for (LogPiece& piece : report.log) slot.log.push_back(std::move(piece));
            if (report.end == WorkerReport::End::NotStarted) {
                slot.inThisProcess = true;
                continue;
            }
            release(slot.outputPath);
            if (report.end == WorkerReport::End::Done) {
                finish(report.slot, report.outcome);
                continue;
            }
            if (!report.crashReport.empty()) {
                // The report stands on lines of its own.
                const bool lineOpen = !slot.log.empty() && !slot.log.back().text.empty() && slot.log.back().text.back() != '\n';
                if (lineOpen) slot.log.push_back(LogPiece{kLogDefault, false, "\n"});
                slot.log.push_back(LogPiece{kLogDefault, false, std::move(report.crashReport)});
            }
            imageLog_ = &slot.log;
            if (report.end == WorkerReport::End::TimedOut) {
                Log(kLogRed, "WORKER TIMED OUT: no result after %d s\n", parallel.imageTimeoutSeconds);
            } else {
                Log(kLogRed, "WORKER CRASHED: %s\n", report.cause.empty() ? "ended without a result" : report.cause.c_str());
            }
            imageLog_ = nullptr;
            finish(report.slot, ImageOutcome::Error);
        }
    }
}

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

}  // namespace

int DefaultJobCount() {
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0) {
        const int count = CPU_COUNT(&cores);
        if (count > 0) return count;
    }
    return std::max(get_nprocs(), 1);
}

// One run's images between the job and its workers. Images first .. next - 1 have begun; each
// keeps its log until it is emitted.
class BatchConverter::ParallelRun {
public:
    ParallelRun(BatchConverter& job, const RecurseFilelist& files, const volatile uint8_t* stopFlag,
                const ResultLists& lists, ParallelSettings parallel)
        : job_(job), files_(files), stopFlag_(stopFlag), lists_(lists), parallel_(parallel),
          pool_(WorkerProgram(), job.rulesPath, parallel.jobs, parallel.imageTimeoutSeconds),
          ahead_(kAheadPerJob * static_cast<size_t>(parallel.jobs)) {}

    void Run() {
        for (;;) {
            BeginWhatMay();
            EmitWhatIsOver();
            if (slots_.empty() && !waiting_ && (next_ == files_.Count() || stopped_)) return;
            if (pool_.Busy() == 0) continue;
            for (WorkerReport& report : pool_.Collect()) TakeReport(report);
        }
    }

private:
    struct Slot {
        ImageLog log;
        ImageOutcome outcome = ImageOutcome::Error;
        ImageStart start;
        bool done = false;
        bool inThisProcess = false;  // no worker could be started for it
    };

    Slot& At(size_t index) { return slots_[index - first_]; }

    // Begins images in order while workers are free or images are decided without one. An image
    // that has begun is finished even when a stop comes before it could be handed out.
    void BeginWhatMay() {
        while (!stopped_) {
            if (waiting_ && !Advance(next_ - 1)) return;
            waiting_ = false;
            if (next_ == files_.Count() || slots_.size() >= ahead_) return;
            if (stopFlag_ && *stopFlag_ != 0) {
                stopped_ = true;
                break;
            }
            slots_.emplace_back();
            job_.imageLog_ = &slots_.back().log;
            slots_.back().start = job_.BeginImage(next_, files_.Count(), files_.At(next_));
            job_.imageLog_ = nullptr;
            ++next_;
            waiting_ = true;
        }
        if (waiting_ && Advance(next_ - 1)) waiting_ = false;
    }

    // The last tests before loading, and the hand-over. False while the image must wait: for an
    // earlier image with the same texture, or for a worker.
    bool Advance(size_t index) {
        Slot& slot = At(index);
        if (texturesInWork_.count(slot.start.outputPath) != 0) return false;
        if (!pool_.Broken() && !pool_.CanTake()) return false;
        job_.imageLog_ = &slot.log;
        const bool decided = job_.DecidedBeforeLoad(files_.At(index), slot.start, &slot.outcome);
        job_.imageLog_ = nullptr;
        if (decided) {
            slot.done = true;
            return true;
        }
        ++texturesInWork_[slot.start.outputPath];
        WorkerTask task{index, files_.At(index).fullPath, slot.start.baseName, slot.start.outputPath};
        if (!pool_.Hand(std::move(task))) slot.inThisProcess = true;
        return true;
    }

    void Release(const std::string& outputPath) {
        if (--texturesInWork_[outputPath] == 0) texturesInWork_.erase(outputPath);
    }

    // Emits what is over, in order. An image that no worker took is treated here when its turn
    // comes, so what it writes straight to standard output lands in its place too.
    void EmitWhatIsOver() {
        while (!slots_.empty() && (slots_.front().done || slots_.front().inThisProcess)) {
            Slot& slot = slots_.front();
            EmitImageLog(job_.windowMode, slot.log);
            if (!slot.done) {
                slot.outcome = job_.LoadAndBuild(files_.At(first_).fullPath, slot.start.baseName, slot.start.outputPath);
                Release(slot.start.outputPath);
            }
            lists_.Add(slot.outcome, files_.At(first_).relativePath);
            slots_.pop_front();
            ++first_;
        }
    }

    void TakeReport(WorkerReport& report) {
        Slot& slot = At(report.slot);
        for (LogPiece& piece : report.log) slot.log.push_back(std::move(piece));
        if (report.end == WorkerReport::End::NotStarted) {
            slot.inThisProcess = true;
            return;
        }
        Release(slot.start.outputPath);
        slot.done = true;
        if (report.end == WorkerReport::End::Done) {
            slot.outcome = report.outcome;
            return;
        }
        if (!report.crashReport.empty()) {
            // The report stands on lines of its own.
            const std::string& last = slot.log.empty() ? std::string() : slot.log.back().text;
            if (!last.empty() && last.back() != '\n') slot.log.push_back(LogPiece{kLogDefault, false, "\n"});
            slot.log.push_back(LogPiece{kLogDefault, false, std::move(report.crashReport)});
        }
        job_.imageLog_ = &slot.log;
        if (report.end == WorkerReport::End::TimedOut) {
            job_.Log(kLogRed, "WORKER TIMED OUT: no result after %d s\n", parallel_.imageTimeoutSeconds);
        } else {
            job_.Log(kLogRed, "WORKER CRASHED: %s\n", report.cause.empty() ? "ended without a result" : report.cause.c_str());
        }
        job_.imageLog_ = nullptr;
        slot.outcome = ImageOutcome::Error;
    }

    BatchConverter& job_;
    const RecurseFilelist& files_;
    const volatile uint8_t* stopFlag_;
    const ResultLists& lists_;
    const ParallelSettings parallel_;
    WorkerPool pool_;
    const size_t ahead_;
    std::deque<Slot> slots_;
    size_t first_ = 0, next_ = 0;
    std::map<std::string, int> texturesInWork_;  // output paths of images handed out
    bool stopped_ = false;
    bool waiting_ = false;  // image next_ - 1 has begun and waits
};

void BatchConverter::RunInWorkers(const RecurseFilelist& files, const volatile uint8_t* stopFlag,
                                  const ResultLists& lists, ParallelSettings parallel) {
    ParallelRun(*this, files, stopFlag, lists, parallel).Run();
}

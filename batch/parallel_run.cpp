// A run's images in worker processes. This process takes each image's first steps itself (progress
// line, output path, path and up-to-date tests) in list order, hands those that need loading to
// the pool, and emits every image's log whole, in list order, once it and all before it are over.
// Two images with the same texture path never overlap: the later one's tests wait until the
// earlier one is over, so its date check sees, and its texture replaces, the earlier one's, as in
// one process; images after it go on meanwhile.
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
// Images begun that wait for an earlier one with the same texture, per job: trees often reuse a
// name in many folders. Each is finished even after a stop, so the number stays small.
constexpr size_t kBlockedPerJob = 8;

}  // namespace

int DefaultJobCount() {
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0) {
        const int count = CPU_COUNT(&cores);
        if (count > 0) return count;
    }
    return std::max(get_nprocs(), 1);
}

// One run's images between the job and its workers. Images first_ .. next_ - 1 have begun; each
// keeps its log until it is emitted. An image waits after its progress line while an earlier image
// with the same texture is unfinished (blocked), and after its tests while no worker is free.
class BatchConverter::ParallelRun {
public:
    ParallelRun(BatchConverter& job, const RecurseFilelist& files, WorkerPool& pool, const volatile uint8_t* stopFlag,
                const ResultLists& lists, ParallelSettings parallel)
        : job_(job), files_(files), stopFlag_(stopFlag), lists_(lists), parallel_(parallel), pool_(pool),
          ahead_(kAheadPerJob * static_cast<size_t>(parallel.jobs)) {}

    void Run() {
        for (;;) {
            HandWhatMay();
            BeginWhatMay();
            EmitWhatIsOver();
            if (slots_.empty() && (next_ == files_.Count() || stopped_)) return;
            // Workers that no image will need end now, while the last images finish.
            if ((next_ == files_.Count() || stopped_) && toHand_.empty() && blocked_ == 0) pool_.RetireIdle();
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

    // Begins images in order while a worker would be free for them: not while one waits for a
    // worker, nor while too many wait for earlier images. A stop ends this; every image already
    // begun is finished all the same.
    void BeginWhatMay() {
        while (!stopped_ && next_ < files_.Count() && slots_.size() < ahead_ && toHand_.empty() &&
               blocked_ < kBlockedPerJob * static_cast<size_t>(parallel_.jobs)) {
            if (stopFlag_ && *stopFlag_ != 0) {
                stopped_ = true;
                return;
            }
            const size_t index = next_++;
            slots_.emplace_back();
            job_.imageLog_ = &slots_.back().log;
            slots_.back().start = job_.BeginImage(index, files_.Count(), files_.At(index));
            job_.imageLog_ = nullptr;
            std::deque<size_t>& sameTexture = unfinished_[slots_.back().start.outputPath];
            sameTexture.push_back(index);
            if (sameTexture.size() == 1) {
                Check(index);
            } else {
                ++blocked_;
            }
            HandWhatMay();
        }
    }

    // The tests that need no image; an image they do not decide waits for a worker.
    void Check(size_t index) {
        Slot& slot = At(index);
        job_.imageLog_ = &slot.log;
        const bool decided = job_.DecidedBeforeLoad(files_.At(index), slot.start, &slot.outcome);
        job_.imageLog_ = nullptr;
        if (decided) {
            Finish(index);
        } else {
            toHand_.push_back(index);
        }
    }

    void HandWhatMay() {
        while (!toHand_.empty() && (pool_.Broken() || pool_.CanTake())) {
            const size_t index = toHand_.front();
            toHand_.pop_front();
            const Slot& slot = At(index);
            WorkerTask task{index, files_.At(index).fullPath, slot.start.baseName, slot.start.outputPath};
            if (!pool_.Hand(std::move(task))) At(index).inThisProcess = true;
        }
    }

    // The image is over; the next one with the same texture may go on.
    void Finish(size_t index) {
        Slot& slot = At(index);
        slot.done = true;
        slot.inThisProcess = false;
        const auto found = unfinished_.find(slot.start.outputPath);
        found->second.pop_front();
        if (found->second.empty()) {
            unfinished_.erase(found);
            return;
        }
        --blocked_;
        Check(found->second.front());
    }

    // Emits what is over, in order. An image that no worker took is treated here when its turn
    // comes, so what it writes straight to standard output lands in its place too.
    void EmitWhatIsOver() {
        while (!slots_.empty() && (slots_.front().done || slots_.front().inThisProcess)) {
            Slot& slot = slots_.front();
            EmitImageLog(job_.windowMode, slot.log);
            if (!slot.done) {
                slot.outcome = job_.LoadAndBuild(files_.At(first_).fullPath, slot.start.baseName, slot.start.outputPath);
                Finish(first_);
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
        if (report.end == WorkerReport::End::Done) {
            slot.outcome = report.outcome;
            Finish(report.slot);
            return;
        }
        if (!report.crashReport.empty()) {
            // The report stands on lines of its own.
            const bool lineOpen = !slot.log.empty() && !slot.log.back().text.empty() && slot.log.back().text.back() != '\n';
            if (lineOpen) slot.log.push_back(LogPiece{kLogDefault, false, "\n"});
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
        Finish(report.slot);
    }

    BatchConverter& job_;
    const RecurseFilelist& files_;
    const volatile uint8_t* stopFlag_;
    const ResultLists& lists_;
    const ParallelSettings parallel_;
    WorkerPool& pool_;
    const size_t ahead_;
    std::deque<Slot> slots_;
    size_t first_ = 0, next_ = 0;
    // Per texture path, the unfinished images that write it, in order; only the first may go on.
    std::map<std::string, std::deque<size_t>> unfinished_;
    size_t blocked_ = 0;          // images begun that wait for an earlier one
    std::deque<size_t> toHand_;  // images tested that wait for a worker
    bool stopped_ = false;
};

void BatchConverter::RunInWorkers(const RecurseFilelist& files, WorkerPool& pool, const volatile uint8_t* stopFlag,
                                  const ResultLists& lists, ParallelSettings parallel) {
    ParallelRun(*this, files, pool, stopFlag, lists, parallel).Run();
}

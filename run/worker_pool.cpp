/*
 * Runs images in child processes, so that a crash or a hang costs one image and not the run. A
 * task goes out over a worker's socket, and log pieces and the result come back the same way,
 * while standard output is read from a separate descriptor. Collect waits on these descriptors and
 * turns results, deaths and overruns into reports; an image whose worker died before it was ready
 * goes round again through retries_. Starter threads share just the members under mutex_ with the
 * owning thread, and TakeStarted is the one place where their workers enter workers_. Each child
 * has to be waited for before its Worker is destroyed.
 */
#include "run/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "texfile/output_path.h"
#include "texfile/staged_file.h"
#include "log/log.h"
#include "run/report_message.h"
#include "run/worker_protocol.h"
#include "platform/descriptors.h"
#include "platform/interrupt.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace {

using namespace worker_protocol;
using Clock = std::chrono::steady_clock;

// Bury splits a dead worker's output at this text: printed text before it, crash report from it
// on.
constexpr const char* kReportStart = "<< Exception Start >>\n";
// Workers in a row that may die before they are ready before the pool gives up on starting more.
constexpr int kStartAttempts = 3;

void AddLine(std::vector<LogPiece>* log, LogColour colour, const char* format, const char* value) {
    ImageLog line;
    line.Log(colour, format, value);
    for (LogPiece& piece : line.Take()) log->push_back(std::move(piece));
}

// Removes the temporary files of an image that a dead worker was writing: its texture's, its DDS
// copy's and its previews'.
void RemoveTemporaryTextures(const std::string& outputPath) {
    const std::string textureName = FileNameOf(outputPath);
    // The folder may hold files that other workers are still writing, so a leftover goes only if
    // it belongs to this texture.
    RemoveStagedLeftovers(platform::FolderOf(outputPath),
                          [&](const std::string& target) { return TextureOfOutputFile(target) == textureName; });
}

std::vector<std::string> WorkerEnvironment() {
    const std::string channel = std::string(kWorkerChannelVariable) + "=";
    std::vector<std::string> environment = platform::Environment();
    // Inherited values are dropped before the new ones are added, so each of the two variables
    // stands in the list once.
    std::erase_if(environment, [&](const std::string& text) {
        return text.starts_with(channel) || text.starts_with("QT_QPA_PLATFORM=");
    });
    environment.push_back(channel + std::to_string(platform::ProcessId()));
    // A worker's crash report goes to the run; it never opens a dialog of its own.
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    return environment;
}

}  // namespace

std::string DescribeWorkerEnd(int waitStatus) {
    const platform::ChildEnd end = platform::DecodeEnd(waitStatus);
    int signalNumber = end.signal;
    // The crash reporter ends a process that showed no dialog with 128 + the signal.
    if (signalNumber == 0 && end.exitStatus > 128 && platform::IsSignalNumber(end.exitStatus - 128)) {
        signalNumber = end.exitStatus - 128;
    } else if (signalNumber == 0 && end.exitStatus != 0) {
        return "exit status " + std::to_string(end.exitStatus);
    }
    if (signalNumber == 0) return {};
    return platform::DescribeSignal(signalNumber);
}

// What the pool knows of one child. While busy is set, task, log and printed belong to the image
// under way. Once dead is set the process has been waited for and its pid must not be used again;
// the entry then stays in workers_ until the next erase_if.
struct WorkerPool::Worker {
    platform::Child process;  // its socket is the run's end, its output the worker's standard output
    bool ready = false;
    bool busy = false;
    // Set when the pool kills the worker for its time limit, so that Bury reports a timeout and
    // not a crash.
    bool overdue = false;
    bool dead = false;
    ImageTask task;
    std::vector<LogPiece> log;  // the pieces of the image it treats
    std::string printed;        // its standard output since the image began
    // Has a meaning just while the worker is busy and a time limit is set.
    Clock::time_point deadline;

    // Closes descriptors and nothing else: the process must have been waited for before this runs.
    ~Worker() {
        for (int* fd : {&process.socket, &process.output, &process.endFd}) platform::CloseDescriptor(fd);
    }
};

// At least one job is kept, and a negative time limit becomes 0, which means no limit.
WorkerPool::WorkerPool(const std::string& program, const std::string& rulesPath, int jobs, int imageTimeoutSeconds)
    : program_(program), jobs_(std::max(jobs, 1)), imageTimeoutSeconds_(std::max(imageTimeoutSeconds, 0)),
      environment_(WorkerEnvironment()) {
    // A worker started late reads the rules the run read.
    rulesFd_ = platform::SealedCopyOfFile(rulesPath, "texkiln-rules");
    startedFd_ = platform::CreateWakeDescriptor();
    // Without the copy of the rules no worker can be started, so the pool is broken from the
    // outset and Hand refuses every image.
    broken_ = rulesFd_ < 0;
}

WorkerPool::~WorkerPool() {
    // Starts still under way are taken first, so that their workers are also told to end and
    // waited for below.
    TakeStarted(Wait::kAll);
    // Closing the socket tells a worker the run is over.
    for (auto& worker : workers_) {
        // An image still under way is not waited out. busy stays set, which keeps the pool's own
        // kill from being printed as a worker's failure further down.
        if (worker->busy) {
            platform::KillChild(worker->process.pid);
            RemoveTemporaryTextures(worker->task.outputPath);
        }
        platform::CloseDescriptor(&worker->process.socket);
    }
    for (auto& worker : retired_) workers_.push_back(std::move(worker));
    retired_.clear();
    // All sockets are closed by now, so the workers wind down side by side while they are waited
    // for one after the other.
    for (auto& worker : workers_) {
        const std::string end = DescribeWorkerEnd(platform::WaitForChild(worker->process.pid));
        if (!worker->busy && !end.empty()) std::fprintf(stderr, "texkiln: a worker process ended with %s\n", end.c_str());
    }
    workers_.clear();
    // Only now: a worker ends with the thread that started it.
    {
        // The flag changes under the lock; otherwise a starter could test it, miss the
        // notification and then sleep for good, and join would hang.
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& starter : starters_) starter.join();
    platform::CloseDescriptor(&rulesFd_);
    platform::CloseDescriptor(&startedFd_);
}

// A worker in ready_ still counts here until TakeStarted moves it to workers_, so workers_.size()
// plus this number counts it once.
size_t WorkerPool::Starting() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return starting_;
}

bool WorkerPool::StartAhead() {
    if (broken_) return false;
    size_t starting = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // One failed start ends all starting ahead, as aheadFailed_ is never reset. The sum keeps
        // to the job limit: with 4 jobs, 2 workers and 1 start under way, one more may be asked
        // for.
        if (aheadFailed_ || workers_.size() + starting_ >= static_cast<size_t>(jobs_)) return false;
        // asked_ falls when a starter picks the start up, starting_ when the pool takes the worker
        // or the start fails.
        ++asked_;
        starting = ++starting_;
    }
    // A starter for each start under way at once; a starter that is free takes the next.
    if (starters_.size() < starting) {
        // The run's signals go to its main thread, never to a starter.
        const platform::RunSignalsBlocked blocked;
        starters_.emplace_back([this] { Starter(); });
    }
    wake_.notify_one();
    return true;
}

// Body of a starter thread. It holds the lock except while it spawns, so several starts can run at
// once and the owning thread is not held up by them.
void WorkerPool::Starter() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || asked_ > 0; });
        // With no start asked for, it was stopping_ that ended the wait; starts still asked for
        // are carried out first.
        if (asked_ == 0) return;
        --asked_;
        lock.unlock();
        std::unique_ptr<Worker> worker = Spawn();
        lock.lock();
        if (worker) {
            ready_.push_back(std::move(worker));
        } else {
            // There is no worker for the pool to take, so the count is lowered here; a successful
            // start stays counted until TakeStarted.
            --starting_;
            aheadFailed_ = true;
        }
        // One signal until the pool takes what is over.
        if (!startSignalled_) platform::SignalWake(startedFd_);
        startSignalled_ = true;
        started_.notify_all();
    }
}

// Moves finished starts into workers_. Waiting for one also ends when starting_ is 0, as all
// starts may have failed. Waiting for all ends when each start still counted lies in ready_: of 3
// starts with 1 failure, starting_ is 2 and two workers are there.
void WorkerPool::TakeStarted(Wait wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (wait == Wait::kOne) started_.wait(lock, [this] { return !ready_.empty() || starting_ == 0; });
    if (wait == Wait::kAll) started_.wait(lock, [this] { return starting_ == ready_.size(); });
    // Descriptor and flag are reset under one lock, so a start that ends later signals afresh and
    // its wake is not lost.
    if (startSignalled_) platform::DrainWake(startedFd_);
    startSignalled_ = false;
    for (auto& worker : ready_) workers_.push_back(std::move(worker));
    starting_ -= ready_.size();
    ready_.clear();
}

void WorkerPool::RetireIdle() {
    TakeStarted(Wait::kAll);
    for (auto& worker : workers_) {
        if (worker->busy || worker->dead) continue;
        // The end of the socket tells it the run is over; it is waited for at the end.
        platform::CloseDescriptor(&worker->process.socket);
        retired_.push_back(std::move(worker));
    }
    // The moves above left null pointers behind, which every other loop over workers_ would
    // dereference. Taking them out also frees their places for new workers.
    std::erase_if(workers_, [](const auto& w) { return !w; });
}

bool WorkerPool::CanTake() const {
    if (broken_) return false;
    const size_t starting = Starting();
    // A worker that is starting will be idle.
    if (starting > 0 || static_cast<int>(workers_.size()) < jobs_) return true;
    return std::any_of(workers_.begin(), workers_.end(), [](const auto& w) { return !w->busy && !w->dead; });
}

size_t WorkerPool::Idle() {
    TakeStarted(Wait::kNo);
    return static_cast<size_t>(
        std::count_if(workers_.begin(), workers_.end(), [](const auto& w) { return !w->busy && !w->dead; }));
}

size_t WorkerPool::Busy() const {
    // Images waiting for another worker still count as handed, though no worker is busy with them.
    return retries_.size() +
           static_cast<size_t>(std::count_if(workers_.begin(), workers_.end(), [](const auto& w) { return w->busy; }));
}

// Runs on starter threads without the lock. That works because it reads only members set in the
// constructor, and the destructor joins the starters before it closes rulesFd_.
std::unique_ptr<WorkerPool::Worker> WorkerPool::Spawn() const {
    auto worker = std::make_unique<Worker>();
    platform::ChildSpawn spec;
    spec.program = program_;
    spec.name = "texkiln";
    spec.environment = environment_;
    spec.outputFd = kOutputFd;
    spec.socketFd = kSocketFd;
    spec.passed = {{rulesFd_, kRulesFd}};
    if (!platform::SpawnChild(spec, &worker->process)) return nullptr;
    return worker;
}

bool WorkerPool::StartWorker() {
    std::unique_ptr<Worker> worker = Spawn();
    if (!worker) return false;
    workers_.push_back(std::move(worker));
    return true;
}

// Writes the fields with no names, so their order and widths are the format: a change here needs
// the same change where the worker reads them.
bool WorkerPool::Send(Worker& worker, const ImageTask& task) {
    MessageWriter message(kImage);
    message.PutText(task.fullPath);
    message.PutText(task.relativePath);
    message.PutText(task.baseName);
    message.PutText(task.outputPath);
    message.PutU32(task.writeDds ? 1 : 0);
    message.PutU32(task.escapeNames ? 1 : 0);
    message.PutU32(task.explain ? 1 : 0);
    message.PutText(task.pictureFolder);
    message.PutU64(task.index);
    message.PutText(task.cache.location);
    message.PutU32(task.cache.readOnly ? 1 : 0);
    message.PutU32(static_cast<uint32_t>(task.cache.timeoutSeconds));
    message.PutText(task.cache.indexPath);
    message.PutU32(static_cast<uint32_t>(task.threads));
    // The flag goes first to tell the reader whether the lookup's fields follow.
    message.PutU32(task.lookup ? 1 : 0);
    if (const std::optional<SourceLookup>& lookup = task.lookup) {
        message.PutText(lookup->digest);
        for (const uint64_t n : {lookup->stat.device, lookup->stat.inode, lookup->stat.size}) message.PutU64(n);
        message.PutU64(static_cast<uint64_t>(lookup->stat.modifiedNs));
        message.PutU64(static_cast<uint64_t>(lookup->stat.changedNs));
        // Three flags share one number: statStands and factsFound without fromIndex give 1 + 4 =
        // 5.
        message.PutU32((lookup->statStands ? 1 : 0) | (lookup->fromIndex ? 2 : 0) | (lookup->factsFound ? 4 : 0));
        message.PutU32(static_cast<uint32_t>(lookup->width));
        message.PutU32(static_cast<uint32_t>(lookup->height));
    }
    const std::string& bytes = message.Bytes();
    return platform::SendMessage(worker.process.socket, bytes);
}

bool WorkerPool::Hand(const ImageTask& task) {
    while (!broken_) {
        TakeStarted(Wait::kNo);
        Worker* worker = nullptr;
        for (auto& candidate : workers_) {
            if (!candidate->busy && !candidate->dead) {
                worker = candidate.get();
                break;
            }
        }
        if (!worker && Starting() > 0) {
            // A worker on its way is waited for; starting another as well could exceed the job
            // limit.
            TakeStarted(Wait::kOne);
            continue;
        }
        if (!worker) {
            // Every place is taken by a busy worker. This false does not mean the pool is broken,
            // which is why callers ask CanTake first.
            if (static_cast<int>(workers_.size()) >= jobs_) return false;
            if (!StartWorker()) {
                // With workers running the run goes on with those; with none it cannot go on.
                if (!workers_.empty()) {
                    // The lower limit stays for the rest of the run. With 8 jobs, 3 busy workers
                    // and a failed start it becomes 3, and the next pass returns false.
                    jobs_ = static_cast<int>(workers_.size());
                    continue;
                }
                // The counter is shared with Bury and goes back to 0 when a worker reports ready,
                // so it takes three failures in a row to break the pool.
                broken_ = ++failedStarts_ >= kStartAttempts;
                continue;
            }
            // The new worker is sent its image without waiting for its ready message.
            worker = workers_.back().get();
        }
        if (!Send(*worker, task)) {
            // Gone while idle: nothing of an image is lost.
            std::vector<WorkerReport> none;
            // The worker is not busy, so Bury adds no report and the list stays empty.
            Bury(*worker, &none);
            std::erase_if(workers_, [](const auto& w) { return w->dead; });
            continue;
        }
        worker->busy = true;
        worker->overdue = false;
        worker->task = task;
        worker->log.clear();
        worker->printed.clear();
        // The clock starts when the image is handed over, so a new worker's start-up time counts
        // towards the limit.
        if (imageTimeoutSeconds_ > 0) worker->deadline = Clock::now() + std::chrono::seconds(imageTimeoutSeconds_);
        return true;
    }
    return false;
}

// Reads messages until none is waiting. The buffer is static and shared by all workers, so this
// must stay on the thread that owns the pool.
bool WorkerPool::Receive(Worker& worker, std::vector<WorkerReport>* reports) {
    static char buffer[kMaxMessage];
    for (;;) {
        const int64_t n = platform::ReceiveMessage(worker.process.socket, buffer, sizeof buffer, false);
        if (n == platform::kNoMessageYet) return true;
        if (n <= 0) return false;  // the worker has ended
        MessageReader message(buffer, static_cast<size_t>(n));
        uint32_t kind = 0, value = 0;
        // Every message begins with a kind and a value; the value is the colour of a log piece or
        // the outcome of a finished image. A message too short for both is skipped.
        if (!message.GetU32(&kind) || !message.GetU32(&value)) continue;
        if (kind == kReady && value == 1) {
            worker.ready = true;
            failedStarts_ = 0;
        } else if (kind == kLog && worker.busy) {
            LogPiece piece{value, false, {}};
            uint32_t direct = 0;
            if (message.GetU32(&direct) && message.GetText(&piece.text)) {
                piece.direct = direct != 0;
                worker.log.push_back(std::move(piece));
            }
        } else if (kind == kDone && worker.busy) {
            WorkerReport report;
            report.task = std::move(worker.task);
            report.result.outcome = static_cast<ImageOutcome>(value);
            uint32_t count = 0;
            // The count is the message's own claim: if it says 5 and two entries can be read, the
            // loop stops with two files.
            for (message.GetU32(&count); count > 0; --count) {
                WrittenFile file;
                if (!message.GetText(&file.path) || !message.GetU64(&file.bytes)) break;
                report.result.files.push_back(std::move(file));
            }
            GetReport(message, &report.result.report);
            // The reads follow the order in which the message carries its fields, so none can be
            // moved or left out.
            uint32_t fromCache = 0;
            if (message.GetU32(&fromCache)) report.result.fromCache = fromCache != 0;
            message.GetText(&report.result.cacheProblem);
            uint32_t pieces = 0;
            for (message.GetU32(&pieces); pieces > 0; --pieces) {
                LogPiece piece;
                uint32_t direct = 0;
                if (!message.GetU32(&piece.colour) || !message.GetU32(&direct) || !message.GetText(&piece.text)) break;
                piece.direct = direct != 0;
                // These pieces follow those that came earlier in messages of their own, which
                // keeps the log in order.
                worker.log.push_back(std::move(piece));
            }
            // What reached standard output was written before the image ended.
            platform::ReadAvailable(worker.process.output, &worker.printed);
            report.result.log = std::move(worker.log);
            if (!worker.printed.empty()) report.result.log.push_back(LogPiece{kLogDefault, true, worker.printed});
            worker.log.clear();
            worker.printed.clear();
            reports->push_back(std::move(report));
            worker.busy = false;
        }
    }
}

void WorkerPool::Bury(Worker& worker, std::vector<WorkerReport>* reports) {
    // A result sent just before the end is still in the socket. Reading it first clears busy, and
    // the image then counts as done and not as crashed.
    Receive(worker, reports);
    const int status = platform::WaitForChild(worker.process.pid);
    worker.dead = true;
    if (!worker.busy) return;
    worker.busy = false;
    // The process has been waited for, so it can no longer create files after this removal.
    RemoveTemporaryTextures(worker.task.outputPath);
    platform::ReadAvailable(worker.process.output, &worker.printed);
    if (platform::InterruptSignal() != 0) {
        // Ended by the interrupt too (a terminal signals every process of the run).
        WorkerReport report;
        report.task = std::move(worker.task);
        report.result.outcome = ImageOutcome::Abandoned;
        reports->push_back(std::move(report));
        return;
    }
    if (!worker.ready) {
        // It never took the image: another worker will, or the caller. Workers that keep dying
        // before they are ready (with none getting ready in between) will not start at all.
        broken_ = broken_ || ++failedStarts_ >= kStartAttempts;
        // No report is made here: Collect hands the image on or returns it. This also holds for a
        // worker killed for its time limit before it was ready.
        retries_.push_back(std::move(worker.task));
        return;
    }
    WorkerReport report;
    report.task = std::move(worker.task);
    ImageResult& result = report.result;
    result.outcome = ImageOutcome::Error;
    result.log = std::move(worker.log);
    // The crash report ends the output; what stands before it is text printed there.
    const size_t reportAt = std::min(worker.printed.find(kReportStart), worker.printed.size());
    if (reportAt > 0) result.log.push_back(LogPiece{kLogDefault, true, worker.printed.substr(0, reportAt)});
    if (reportAt < worker.printed.size()) {
        // The report stands on lines of its own; an image's log begins with its progress line,
        // which leaves its line open.
        const bool lineOpen = result.log.empty() || result.log.back().text.empty() || result.log.back().text.back() != '\n';
        if (lineOpen) result.log.push_back(LogPiece{kLogDefault, false, "\n"});
        result.log.push_back(LogPiece{kLogDefault, false, worker.printed.substr(reportAt)});
    }
    // The wait status of an overdue worker shows the pool's own kill, so it is not described as a
    // crash.
    if (worker.overdue) {
        AddLine(&result.log, kLogRed, "WORKER TIMED OUT: no result after %s s\n",
                std::to_string(imageTimeoutSeconds_).c_str());
    } else {
        const std::string cause = DescribeWorkerEnd(status);
        AddLine(&result.log, kLogRed, "WORKER CRASHED: %s\n", cause.empty() ? "ended without a result" : cause.c_str());
    }
    worker.log.clear();
    worker.printed.clear();
    reports->push_back(std::move(report));
}

void WorkerPool::EndOverdue() {
    if (imageTimeoutSeconds_ == 0) return;
    const Clock::time_point now = Clock::now();
    for (auto& worker : workers_) {
        if (worker->busy && !worker->overdue && now >= worker->deadline) {
            // Marks and kills, but reports nothing: the worker's end wakes a later wait in
            // Collect, where Bury makes the report. The mark also prevents a second kill.
            worker->overdue = true;
            platform::KillChild(worker->process.pid);
        }
    }
}

std::vector<WorkerReport> WorkerPool::Abandon() {
    TakeStarted(Wait::kAll);
    std::vector<WorkerReport> reports;
    // What is over already counts as over.
    for (auto& worker : workers_) {
        if (worker->busy && !worker->dead) Receive(*worker, &reports);
    }
    for (auto& worker : workers_) {
        // All are signalled before any is waited for, so they clean up at the same time.
        if (worker->busy && !worker->dead) platform::TerminateChild(worker->process.pid);
    }
    // A worker removes its own temporary files on the signal; one that does not end soon is killed.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(2);
    for (auto& worker : workers_) {
        if (!worker->busy || worker->dead) continue;
        int status = 0;
        while (!platform::ChildEnded(worker->process.pid, &status)) {
            if (Clock::now() >= deadline) {
                platform::KillChild(worker->process.pid);
                platform::WaitForChild(worker->process.pid);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        worker->dead = true;
        worker->busy = false;
        RemoveTemporaryTextures(worker->task.outputPath);
        WorkerReport report;
        report.task = std::move(worker->task);
        report.result.outcome = ImageOutcome::Abandoned;
        reports.push_back(std::move(report));
    }
    // No worker holds these images, but the caller handed them over and is owed a report for each.
    for (ImageTask& task : retries_) {
        WorkerReport report;
        report.task = std::move(task);
        report.result.outcome = ImageOutcome::Abandoned;
        reports.push_back(std::move(report));
    }
    retries_.clear();
    std::erase_if(workers_, [](const auto& w) { return w->dead; });
    return reports;
}

std::vector<WorkerReport> WorkerPool::Collect(const std::vector<int>& alsoWakeOn) {
    std::vector<WorkerReport> reports;
    while (reports.empty() && (Busy() > 0 || !retries_.empty() || !alsoWakeOn.empty())) {
        // Images whose worker never started go to another one, or back to the caller.
        std::vector<ImageTask> retries = std::move(retries_);
        retries_.clear();
        for (ImageTask& task : retries) {
            if (!broken_ && CanTake()) {
                Hand(task);
            } else if (!broken_) {
                retries_.push_back(std::move(task));
                continue;
            }
            // Tested again after Hand, which may itself have broken the pool. Hand copies the
            // task, so it can still be moved into the report.
            if (broken_) {
                WorkerReport report;
                report.task = std::move(task);
                report.notStarted = true;
                reports.push_back(std::move(report));
            }
        }
        // Busy() counts retries_ too, so equality means that no worker is treating an image and no
        // result could end the wait.
        if (!reports.empty() || (Busy() == retries_.size() && alsoWakeOn.empty())) break;

        std::vector<platform::Waited> waits;
        // Runs parallel to waits: owners[i] is the worker behind waits[i], or null for a
        // descriptor that belongs to none.
        std::vector<Worker*> owners;
        int timeout = -1;
        const Clock::time_point now = Clock::now();
        for (auto& worker : workers_) {
            if (worker->dead) continue;
            waits.push_back(platform::Waited{worker->process.socket});
            owners.push_back(worker.get());
            waits.push_back(platform::Waited{worker->process.output});
            owners.push_back(worker.get());
            if (worker->process.endFd >= 0) {
                waits.push_back(platform::Waited{worker->process.endFd});
                owners.push_back(worker.get());
            }
            if (worker->busy && imageTimeoutSeconds_ > 0 && !worker->overdue) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(worker->deadline - now).count();
                // The cast drops fractions, so 4.6 ms left would wait 4 and wake too early; adding
                // 1 makes it 5. The upper bound cuts 90 s to 60000 ms, after which the loop
                // computes the rest anew.
                const int ms = static_cast<int>(std::clamp<long long>(left + 1, 0, 60000));
                timeout = timeout < 0 ? ms : std::min(timeout, ms);
            }
        }
        const int interruptFd = platform::InterruptFd();
        for (const int fd : alsoWakeOn) {
            waits.push_back(platform::Waited{fd});
            owners.push_back(nullptr);
        }
        if (interruptFd >= 0) {
            waits.push_back(platform::Waited{interruptFd});
            owners.push_back(nullptr);
        }
        if (!platform::WaitForAny(waits, timeout)) break;
        // Results not yet read stay in the sockets, where Abandon still picks them up.
        if (platform::InterruptSignal() != 0) break;
        bool woken = false;  // by one of alsoWakeOn
        for (size_t i = 0; i < waits.size(); ++i) {
            if (owners[i] == nullptr) {
                woken = woken || (waits[i].woke && waits[i].fd != interruptFd);
                continue;
            }
            Worker& worker = *owners[i];
            // A worker can stand in the list up to three times; once buried through one entry it
            // is skipped in the others. The pointers hold because dead workers are erased after
            // this loop.
            if (worker.dead || !waits[i].woke) continue;
            if (waits[i].fd == worker.process.output) {
                // Reading while the image runs keeps a worker that prints a lot from stalling on a
                // full pipe.
                platform::ReadAvailable(worker.process.output, &worker.printed);
                continue;
            }
            const bool ended = waits[i].fd == worker.process.endFd || waits[i].ended;
            if (ended || !Receive(worker, &reports)) Bury(worker, &reports);
        }
        // Comes after the reading, so an image whose result arrived right at its limit is no
        // longer busy and its worker is not killed.
        EndOverdue();
        std::erase_if(workers_, [](const auto& w) { return w->dead; });
        if (woken) break;
    }
    return reports;
}

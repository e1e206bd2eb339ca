// WorkerPool: the worker processes of one run. It starts up to `jobs` workers of this executable as
// images need them (each loads the rules file once, from a copy the pool took when it was
// created, so every worker reads the file as it was then), hands each idle worker one image at a
// time and collects each image's result. Workers asked for ahead start at once, each from a
// starter thread of its own (a start waits for the new process's exec); the starters live as long
// as the pool, since a worker ends with the thread that started it. When a worker dies or overruns the time limit while
// treating an image, the image's result is an error that carries what the image logged before, the
// crash report and a red line saying so; temporary files of its texture are removed and the worker is
// replaced by the next Hand. A worker that dies before it is ready is replaced at once with the
// same image; when workers cannot be started at all the pool turns broken and returns the images
// it could not place (NotStarted), for the caller to treat itself. Single-threaded: one thread
// owns the pool. Nothing throws.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/image_task.h"

struct WorkerReport {
    ImageTask task;
    bool notStarted = false;  // no worker could take it: the caller treats it
    ImageResult result;       // what the image left; for a dead worker, its crash report and red line
};

class WorkerPool {
public:
    // program: the executable to start as a worker ("/proc/self/exe": this one, even if its file
    // has been replaced since it started).
    WorkerPool(const std::string& program, const std::string& rulesPath, int jobs, int imageTimeoutSeconds);
    ~WorkerPool();  // lets every worker finish and waits for it
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Starts one more worker now, while fewer than `jobs` run or are starting, on a starter thread,
    // so that it gets ready while the caller prepares the images; returns at once, true when a start
    // was asked. A failure is left for Hand to meet.
    bool StartAhead();
    // Lets every idle worker end: for when no more images will be handed. Hand starts new ones
    // if images come all the same.
    void RetireIdle();
    // True when Hand would place an image now: a worker is idle or another may be started.
    bool CanTake() const;
    // Workers started and idle now: Hand places an image on one without waiting.
    size_t Idle();
    // Starts asked for (StartAhead) and not yet over.
    size_t Starting() const;
    // Readable once a start asked for is over, until the pool takes the worker (Idle, Hand).
    int StartedFd() const { return startedFd_; }
    // Gives task to an idle or new worker. False when workers cannot be started (Broken()).
    bool Hand(const ImageTask& task);
    bool Broken() const { return broken_; }
    // Images handed and not yet reported.
    size_t Busy() const;
    // Waits until at least one handed image is over and returns the reports of all that are.
    // Returns nothing at once when Busy() is 0 and alsoWakeOn is empty.
    // Returns early, with what is over so far, once the process is interrupted or one of
    // alsoWakeOn is readable.
    std::vector<WorkerReport> Collect(const std::vector<int>& alsoWakeOn = {});
    // Ends every worker that is treating an image (each removes its temporary files; the pool too)
    // and returns those images as abandoned, and any waiting for a new worker; images whose result
    // had come already are returned with it.
    std::vector<WorkerReport> Abandon();

private:
    struct Worker;
    bool StartWorker();
    std::unique_ptr<Worker> Spawn() const;
    void Starter();
    // Takes the workers the starters have started, first waiting for none, one, or all under way.
    enum class Wait { kNo, kOne, kAll };
    void TakeStarted(Wait wait);
    bool Send(Worker& worker, const ImageTask& task);
    // False once the worker's end of the socket is gone.
    bool Receive(Worker& worker, std::vector<WorkerReport>* reports);
    void Bury(Worker& worker, std::vector<WorkerReport>* reports);
    void EndOverdue();

    std::string program_;
    int jobs_;
    int imageTimeoutSeconds_;
    int rulesFd_ = -1;
    int startedFd_ = -1;
    bool broken_ = false;
    int failedStarts_ = 0;  // workers in a row that died before they were ready
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<std::unique_ptr<Worker>> retired_;  // told to end, not yet waited for
    std::vector<ImageTask> retries_;  // images whose worker died before it was ready
    std::vector<std::string> environment_;

    // The starters' side, under mutex_.
    mutable std::mutex mutex_;
    std::condition_variable wake_;     // a start is asked for, or the pool ends
    std::condition_variable started_;  // a start is over
    size_t asked_ = 0;                 // starts not yet begun
    size_t starting_ = 0;              // starts asked for and not yet taken
    bool stopping_ = false;
    bool aheadFailed_ = false;
    bool startSignalled_ = false;      // startedFd_ is readable
    std::vector<std::unique_ptr<Worker>> ready_;  // started, not yet taken
    std::vector<std::thread> starters_;
};

// The text for a worker that ended with this wait status: "SIGSEGV (Segmentation fault)",
// "exit status 3", ... Empty for a normal exit with status 0.
std::string DescribeWorkerEnd(int waitStatus);

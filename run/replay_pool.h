// ReplayPool: images of a run asked of the texture cache on threads of this process
// (DecideFromCache, load_and_build.h), each thread with an ImageCache of its own. An image whose
// entry is found then needs no worker process, no message and no decoder, and the cache checks its
// entry as a worker's would; nothing decodes pixels here. Each image added comes back once from
// Take: decided, undecided (its task with the lookup made, for a worker to decode), or abandoned
// when the process was interrupted before its turn began. A thread waiting for an image costs a
// wake-up for each, so threads are few: the first starts with the first image, and more only when
// the owner is about to wait while images wait that no thread has taken (Flush), up to the most
// given (ReplayThreads); each has the run's signals blocked. They end with the pool. WakeFd is
// readable while something waits in Take. One thread owns the pool.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "pipeline/load_and_build.h"

// Threads for a run of `jobs` with this cache: a few for a folder, up to the jobs for a server.
int ReplayThreads(const CacheSettings& cache, int jobs);

class ReplayPool {
public:
    struct Done {
        ImageTask task;
        CacheDecision decision;
        bool abandoned = false;
    };

    ReplayPool(const RunRules& rules, int threads);
    ~ReplayPool();  // waits for the images under way; those not begun are dropped
    ReplayPool(const ReplayPool&) = delete;
    ReplayPool& operator=(const ReplayPool&) = delete;

    // Queues an image; a thread takes it when one is free, or at the next Flush.
    void Add(ImageTask task);
    // The owner is about to wait: idle threads take what waits; with none idle and images
    // waiting, threads start, so that as many run as half of those running and waiting.
    void Flush();
    size_t Busy() const { return busy_; }  // added and not yet taken back
    int WakeFd() const { return wake_; }
    // What is over, at once.
    std::vector<Done> Take();
    // Waits until every image added is over; those not begun come back abandoned.
    std::vector<Done> Finish();

private:
    void StartThread();
    void Serve();

    const RunRules& rules_;
    const size_t most_;
    int wake_ = -1;
    size_t busy_ = 0;

    std::mutex mutex_;
    std::condition_variable work_;  // an image is queued, or the pool ends
    std::condition_variable over_;  // no image is under way
    std::deque<ImageTask> queue_;
    std::vector<Done> done_;
    size_t idle_ = 0;     // threads waiting for an image
    size_t running_ = 0;  // images under way
    bool stopping_ = false;
    std::vector<std::thread> threads_;  // the owner's only
};

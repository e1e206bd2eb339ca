#include "run/replay_pool.h"

#include <algorithm>
#include <memory>

#include "pipeline/cache/image_cache.h"
#include "platform/descriptors.h"
#include "platform/interrupt.h"
#include "platform/process.h"

int ReplayThreads(const CacheSettings& cache, int jobs) {
    // A folder's replays keep a few threads and the owner busy; more only wait for each other, on
    // the output folder above all. A server's replies are waited for: a thread each, as workers.
    constexpr int kFolderThreads = 4;
    const bool server = cache.location.find("://") != std::string::npos;
    return std::max(1, server ? jobs : std::min(jobs, kFolderThreads));
}

ReplayPool::ReplayPool(const RunRules& rules, int threads)
    : rules_(rules), most_(static_cast<size_t>(std::max(threads, 1))), wake_(platform::CreateWakeDescriptor()) {}

ReplayPool::~ReplayPool() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    platform::CloseDescriptor(&wake_);
}

void ReplayPool::Add(ImageTask task) {
    ++busy_;
    bool first = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(task));
        first = threads_.empty();
    }
    if (first) StartThread();
}

void ReplayPool::Flush() {
    size_t more = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const size_t waiting = queue_.size();
        if (waiting == 0) return;
        if (idle_ > 0) {
            if (idle_ >= waiting) {
                work_.notify_all();
            } else {
                for (size_t i = 0; i < idle_; ++i) work_.notify_one();
            }
            return;
        }
        const size_t wanted = std::min(most_, (threads_.size() + waiting + 1) / 2);
        more = wanted > threads_.size() ? wanted - threads_.size() : 0;
    }
    for (; more > 0; --more) StartThread();
}

void ReplayPool::StartThread() {
    // The run's signals go to its main thread, never to one of these.
    const platform::RunSignalsBlocked blocked;
    threads_.emplace_back([this] { Serve(); });
}

std::vector<ReplayPool::Done> ReplayPool::Take() {
    platform::DrainWake(wake_);
    std::vector<Done> done;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        done.swap(done_);
    }
    busy_ -= done.size();
    return done;
}

std::vector<ReplayPool::Done> ReplayPool::Finish() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (ImageTask& task : queue_) done_.push_back(Done{std::move(task), {}, true});
        queue_.clear();
        over_.wait(lock, [this] { return running_ == 0; });
    }
    return Take();
}

void ReplayPool::Serve() {
    // Its own cache: a store's connection and an index are one thread's (image_cache.h).
    std::unique_ptr<ImageCache> cache;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++idle_;
        work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (stopping_) return;
        Done done{std::move(queue_.front()), {}, platform::InterruptSignal() != 0};
        queue_.pop_front();
        if (!done.abandoned) {
            ++running_;
            lock.unlock();
            if (!cache || !(cache->Settings() == done.task.cache)) cache = std::make_unique<ImageCache>(done.task.cache);
            done.decision = DecideFromCache(rules_, done.task, *cache);
            lock.lock();
            --running_;
        }
        // One signal until the owner takes what is over.
        if (done_.empty()) platform::SignalWake(wake_);
        done_.push_back(std::move(done));
        if (running_ == 0) over_.notify_all();
    }
}

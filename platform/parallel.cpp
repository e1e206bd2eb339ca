/*
 * Runs a loop's ranges on the calling thread and on helper threads that belong to it. ImageThreads
 * starts the helpers, ParallelRanges describes one loop on its own stack, and Helpers::Run
 * publishes it under the mutex and wakes them. The caller and the woken helpers then take ranges
 * from the shared counter until none is left. Run returns only after every helper that joined has
 * left, because the Loop and its body die with ParallelRanges's frame.
 */
#include "platform/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {

// One loop handed to the helpers: ranges are taken in turn from an atomic counter.
struct Loop {
    const std::function<void(int64_t, int64_t)>* body = nullptr;
    int64_t count = 0, chunk = 1;
    std::atomic<int64_t> next{0};
    std::atomic<int> running{0};  // helpers inside this loop
};

class Helpers {
public:
    explicit Helpers(int count) {
        for (int i = 0; i < count; ++i) threads_.emplace_back([this] { Serve(); });
    }
    ~Helpers() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    int Count() const { return static_cast<int>(threads_.size()); }

    void Run(Loop& loop) {
        {
            std::lock_guard lock(mutex_);
            loop_ = &loop;
            ++generation_;
        }
        wake_.notify_all();
        Work(loop);
        std::unique_lock lock(mutex_);
        loop_ = nullptr;  // helpers that have not joined yet no longer will
        done_.wait(lock, [&] { return loop.running.load() == 0; });
    }

private:
    static void Work(Loop& loop) {
        for (;;) {
            const int64_t begin = loop.next.fetch_add(loop.chunk);
            if (begin >= loop.count) return;
            (*loop.body)(begin, std::min(loop.count, begin + loop.chunk));
        }
    }

    void Serve() {
        uint64_t seen = 0;
        std::unique_lock lock(mutex_);
        for (;;) {
            // generation_ tells a new loop from the one this helper has just finished, which loop_
            // may still point to; without it the helper would join the same loop again.
            wake_.wait(lock, [&] { return quit_ || (loop_ && generation_ != seen); });
            if (quit_) return;
            seen = generation_;
            Loop& loop = *loop_;
            // Counted while the mutex is held, so once Run has cleared loop_ no further helper can
            // raise running.
            loop.running.fetch_add(1);
            lock.unlock();
            Work(loop);
            lock.lock();
            if (loop.running.fetch_sub(1) == 1) done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    Loop* loop_ = nullptr;
    uint64_t generation_ = 0;
    bool quit_ = false;
    std::vector<std::thread> threads_;
};

thread_local Helpers* tHelpers = nullptr;
thread_local bool tInBody = false;

}  // namespace

ImageThreads::ImageThreads(int count) {
    if (count > 1 && !tHelpers) tHelpers = new Helpers(count - 1);
}

ImageThreads::~ImageThreads() {
    delete tHelpers;
    tHelpers = nullptr;
}

int ThreadsOfThisImage() { return tHelpers ? tHelpers->Count() + 1 : 1; }

void ParallelRanges(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t)>& body) {
    if (count <= 0) return;
    grain = std::max<int64_t>(grain, 1);
    const int threads = ThreadsOfThisImage();
    if (threads == 1 || tInBody || count < 2 * grain) {
        body(0, count);
        return;
    }
    // A few ranges per thread even out unequal ones.
    Loop loop;
    loop.count = count;
    // With 1000 indices, 4 threads and a grain of 10 the chunk is 1015 / 16 = 63: fifteen full
    // ranges and a last one of 55.
    loop.chunk = std::max(grain, (count + 4 * threads - 1) / (4 * threads));
    const std::function<void(int64_t, int64_t)> marked = [&](int64_t begin, int64_t end) {
        // A ParallelRanges call made inside the body sees the flag and runs inline, since the
        // helpers hold one loop at a time.
        const bool outer = tInBody;
        tInBody = true;
        body(begin, end);
        tInBody = outer;
    };
    loop.body = &marked;
    tHelpers->Run(loop);
}

}  // namespace platform

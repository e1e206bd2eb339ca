// Splitting one image's loops across threads. An ImageThreads scope on a thread gives the loops it
// runs through ParallelRanges up to `count` threads (itself and count - 1 helpers started for the
// scope and joined at its end, so their per-thread buffers go with them). Outside a scope, or for
// little work, ParallelRanges runs the whole range on the calling thread. The body sees contiguous
// ranges that cover [0, count) once each; what it writes must depend only on the index, never on
// the split, so every split gives the same bytes. Scopes do not nest; a body never starts a scope.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

class ImageThreads {
public:
    explicit ImageThreads(int count);
    ~ImageThreads();
    ImageThreads(const ImageThreads&) = delete;
    ImageThreads& operator=(const ImageThreads&) = delete;
};

// Threads the calling thread's loops may use now: 1 outside a scope.
int ThreadsOfThisImage();

// body(begin, end) over [0, count), in ranges of at least `grain` indices each.
void ParallelRanges(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t)>& body);

}  // namespace platform

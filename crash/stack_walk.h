// The call stack of the failing thread as a list of program counters, from the unwinder that
// comes with the C++ runtime (it reads the unwind tables and allocates nothing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ucontext.h>

namespace crash {

constexpr size_t kMaxFrames = 256;  // a runaway recursion is shown by its top frames

// From a signal handler: the frames of the interrupted code, the faulting instruction first.
// context is the handler's ucontext; it may be changed (a call through a bad pointer is stepped
// back to its caller so the walk can go on), so pass a context that is not resumed afterwards.
size_t WalkSignalStack(ucontext_t* context, uint64_t* frames, size_t capacity);

// From ordinary code: the caller of this function first.
size_t WalkCurrentStack(uint64_t* frames, size_t capacity);

}  // namespace crash

#include "crash/stack_walk.h"

#include <unwind.h>

namespace crash {
namespace {

struct Walk {
    uint64_t* frames;
    size_t capacity;
    size_t count = 0;
    uint64_t startAt = 0;   // skip frames until this program counter, 0: take every frame
    bool started = false;
    size_t skip = 0;        // frames to drop once started
};

_Unwind_Reason_Code TakeFrame(_Unwind_Context* context, void* argument) {
    auto& walk = *static_cast<Walk*>(argument);
    int beforeInstruction = 0;
    const uint64_t pc = _Unwind_GetIPInfo(context, &beforeInstruction);
    if (!walk.started) {
        // The interrupted frame is the one the kernel's signal frame leads to, at the exact pc.
        if (walk.startAt != 0 && !(pc == walk.startAt && beforeInstruction != 0)) return _URC_NO_REASON;
        walk.started = true;
    }
    if (walk.skip > 0) {
        --walk.skip;
        return _URC_NO_REASON;
    }
    if (pc == 0 || walk.count == walk.capacity) return _URC_END_OF_STACK;
    walk.frames[walk.count++] = pc;
    return _URC_NO_REASON;
}

bool IsCodeAddress(uint64_t address) {
    // The first page is never mapped; anything there is a call through a null pointer.
    return address >= 4096;
}

}  // namespace

size_t WalkSignalStack(ucontext_t* context, uint64_t* frames, size_t capacity) {
    if (capacity == 0) return 0;
    greg_t* registers = context->uc_mcontext.gregs;
    const uint64_t faultingPc = static_cast<uint64_t>(registers[REG_RIP]);
    size_t count = 0;
    if (!IsCodeAddress(faultingPc)) {
        // A call through a bad pointer: the pc has no unwind data, but the return address was just
        // pushed. Show the bad pc, then resume the walk as if that call had returned.
        frames[count++] = faultingPc;
        const auto* stack = reinterpret_cast<const uint64_t*>(registers[REG_RSP]);
        registers[REG_RIP] = static_cast<greg_t>(*stack);
        registers[REG_RSP] += 8;
    }
    Walk walk{frames + count, capacity - count};
    walk.startAt = static_cast<uint64_t>(registers[REG_RIP]);
    _Unwind_Backtrace(TakeFrame, &walk);
    return count + walk.count;
}

__attribute__((noinline)) size_t WalkCurrentStack(uint64_t* frames, size_t capacity) {
    Walk walk{frames, capacity};
    walk.skip = 1;  // this function itself
    _Unwind_Backtrace(TakeFrame, &walk);
    return walk.count;
}

}  // namespace crash

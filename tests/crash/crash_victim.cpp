// A program that fails on purpose, for the crash reporter's tests: "crash_victim <case>" installs
// the reporter as the texkiln entry does and then runs the named failure. Test-only.
#include <barrier>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

#include "crash/crash_reporter.h"

namespace {

#define VICTIM_FUNCTION extern "C" __attribute__((noinline, no_sanitize("address", "undefined")))

VICTIM_FUNCTION void VictimWriteThroughNull(volatile int* target) { *target = 42; }

VICTIM_FUNCTION int VictimReadFrom(volatile int* source) { return *source; }

VICTIM_FUNCTION int VictimDivide(int dividend, int divisor) {
    volatile int top = dividend, bottom = divisor;
    return top / bottom;
}

VICTIM_FUNCTION void VictimThrow() { throw std::runtime_error("the victim's own exception"); }

VICTIM_FUNCTION void VictimCallThroughNull(void (*target)()) {
    void (*volatile function)() = target;
    function();
    std::puts("unreachable");
}

volatile bool g_keepRecursing = true;

VICTIM_FUNCTION int VictimRecurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    return (g_keepRecursing ? VictimRecurse(depth + 1) : 0) + frame[0];
}

VICTIM_FUNCTION void VictimIllegalInstruction() { __builtin_trap(); }

VICTIM_FUNCTION void VictimBreakpoint() { asm volatile("int3"); }

// Hides a pointer's origin from the compiler, which would otherwise refuse the misuse below.
template <class T>
T* Opaque(T* pointer) {
    T* volatile hidden = pointer;
    return hidden;
}

VICTIM_FUNCTION void VictimDoubleFree() {
    char* block = static_cast<char*>(std::malloc(64));
    char* again = Opaque(block);
    std::free(block);
    std::free(again);
}

// Damages the allocator's own records without it noticing yet: the free lists of every small
// size and the size of the top chunk now point at garbage, so the next malloc or free of almost
// any size would crash or abort. Then the real fault.
VICTIM_FUNCTION void VictimSmashHeapThenFault() {
    for (size_t size = 16; size <= 1024; size += 16) {
        auto* block = static_cast<uint64_t*>(std::malloc(size));
        volatile uint64_t* stale = Opaque(block);
        std::free(block);
        stale[0] = 0x4141414141414141ull;  // the free list's link
        stale[1] = 0x4242424242424242ull;
    }
    volatile uint64_t* last = Opaque(static_cast<uint64_t*>(std::malloc(2000)));
    last[2000 / 8 + 1] = 0x10;  // the top chunk's size field just past the block
    VictimWriteThroughNull(nullptr);
}

void InWorker(void (*failure)()) {
    std::thread worker(failure);
    worker.join();
}

int Run(const std::string& name) {
    if (name == "main-null-write") VictimWriteThroughNull(nullptr);
    if (name == "main-read") return VictimReadFrom(reinterpret_cast<volatile int*>(0x10));
    if (name == "worker-null-write") InWorker([] { VictimWriteThroughNull(nullptr); });
    if (name == "divide-by-zero") return VictimDivide(7, 0);
    if (name == "abort") std::abort();
    if (name == "throw-main") VictimThrow();
    if (name == "throw-worker") InWorker(VictimThrow);
    if (name == "terminate") std::terminate();
    if (name == "null-call") VictimCallThroughNull(nullptr);
    if (name == "stack-overflow-worker") InWorker([] { VictimRecurse(0); });
    if (name == "illegal-instruction") VictimIllegalInstruction();
    if (name == "breakpoint") VictimBreakpoint();
    if (name == "double-free") VictimDoubleFree();
    if (name == "heap-smash") VictimSmashHeapThenFault();
    if (name == "two-threads") {
        std::barrier start(2);
        auto fail = [&start] {
            start.arrive_and_wait();
            VictimWriteThroughNull(nullptr);
        };
        std::thread first(fail), second(fail);
        first.join();
        second.join();
    }
    if (name == "replace-handlers") {
        // Libraries that install their own handlers later must not take the faults away.
        std::signal(SIGSEGV, SIG_DFL);
        struct sigaction ignore{};
        ignore.sa_handler = SIG_DFL;
        sigaction(SIGSEGV, &ignore, nullptr);
        VictimWriteThroughNull(nullptr);
    }
    if (name == "ok") std::puts("finished");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string name = argv[1];
    const bool withSymbols = !(argc > 2 && std::strcmp(argv[2], "--no-symbols") == 0);
    const bool withLock = !(argc > 2 && std::strcmp(argv[2], "--no-lock") == 0);
    if (name == "debugger") {
        std::printf("debugger attached: %d\n", crash::IsDebuggerAttached() ? 1 : 0);
        return 0;
    }
    if (withSymbols) crash::InitCrashSymbols();
    crash::InstallTopLevelExceptionFilter();
    if (withLock) crash::LockExceptionFilter();
    const int status = crash::RunGuarded([](void* context) { return Run(*static_cast<std::string*>(context)); }, &name);
    if (crash::SymbolsReady()) crash::ReleaseCrashSymbols();
    return status;
}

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

#include "crash/crash_dialog.h"
#include "crash/report_helper.h"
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

// glibc's per-thread allocation cache of the main thread: the first block of the heap, found from
// the heap's start in /proc/self/maps and its block size. Null if the layout is not glibc's.
uint64_t* AllocatorCache() {
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return nullptr;
    char line[4096];
    uint64_t heap = 0;
    while (heap == 0 && std::fgets(line, sizeof line, maps) != nullptr) {
        if (std::strstr(line, "[heap]") != nullptr) heap = std::strtoull(line, nullptr, 16);
    }
    std::fclose(maps);
    auto* first = reinterpret_cast<uint64_t*>(heap);
    constexpr uint64_t kCacheBlockSize = 0x291;  // 0x290 bytes, previous block in use
    return first != nullptr && first[1] == kCacheBlockSize ? first + 2 : nullptr;
}

// Damages the allocator's records without it noticing yet: every cache list now starts at a
// garbage address and the top of the heap has a garbage size, so the next malloc of any size
// aborts or crashes. Then the real fault.
VICTIM_FUNCTION void VictimSmashHeapThenFault() {
    constexpr size_t kTopBlock = 100 * 1024;  // carved from the top of the heap, which follows it
    volatile uint64_t* below = Opaque(static_cast<uint64_t*>(std::malloc(kTopBlock)));
    volatile uint64_t* cache = Opaque(AllocatorCache());
    if (cache == nullptr) {
        std::fputs("unexpected allocator layout\n", stderr);
        std::_Exit(2);
    }
    constexpr int kBins = 64;
    auto* counts = reinterpret_cast<volatile uint16_t*>(cache);
    volatile uint64_t* entries = cache + kBins * sizeof(uint16_t) / sizeof(uint64_t);
    for (int bin = 0; bin < kBins; ++bin) {
        counts[bin] = 1;
        entries[bin] = 0x4141414141414141ull;
    }
    below[kTopBlock / 8 + 1] = 0x10;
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
    if (name == "children") {
        // The processes this one has started, ready to report or not.
        std::string children;
        if (FILE* file = std::fopen(("/proc/self/task/" + std::to_string(::getpid()) + "/children").c_str(), "r")) {
            for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) children += static_cast<char>(c);
            std::fclose(file);
        }
        std::printf("children: '%s'\n", children.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    crash::SetCrashDialogRunner(crash::RunCrashDialog);
    if (crash::IsReportHelperCall(argc, argv)) crash::RunReportHelper(argv);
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

/*
 * Puts its own sigaction, signal and pthread_create in front of the C library's and forwards to
 * those, found through dlsym and cached. Once LockFatalSignalHandlers has set g_locked, attempts
 * to change a fatal signal's handler through sigaction or signal are answered as if they had
 * worked but do nothing, while RealSigaction still gets through. Threads made by pthread_create
 * begin in StartWithSignalStack, which sees to an alternate signal stack before it runs the
 * caller's routine.
 */
#include "crash/signal_plumbing.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace crash {
namespace {

using SigactionFunction = int (*)(int, const struct sigaction*, struct sigaction*);
using SignalFunction = sighandler_t (*)(int, sighandler_t);
using PthreadCreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

std::atomic<bool> g_locked{false};

// Looked up on first use: libraries may call these before the executable's constructors ran.
template <class Function>
Function NextDefinition(std::atomic<void*>& cache, const char* name) {
    // Two threads may both find the cache empty; they look up the same name and store the same
    // pointer, so no lock is needed. A failed look-up leaves null and is tried again on the next
    // call.
    void* found = cache.load(std::memory_order_acquire);
    if (found == nullptr) {
        found = ::dlsym(RTLD_NEXT, name);
        cache.store(found, std::memory_order_release);
    }
    return reinterpret_cast<Function>(found);
}

std::atomic<void*> g_sigaction{nullptr};
std::atomic<void*> g_signal{nullptr};
std::atomic<void*> g_pthreadCreate{nullptr};

SigactionFunction NextSigaction() { return NextDefinition<SigactionFunction>(g_sigaction, "sigaction"); }
SignalFunction NextSignal() { return NextDefinition<SignalFunction>(g_signal, "signal"); }
PthreadCreateFunction NextPthreadCreate() {
    return NextDefinition<PthreadCreateFunction>(g_pthreadCreate, "pthread_create");
}

constexpr size_t kAltStackSize = 256 * 1024;

// The thread's own alternate stack, unmapped when the thread ends.
struct AltStack {
    void* base = nullptr;
    size_t size = 0;
    ~AltStack() {
        // Only a stack made by EnsureAlternateSignalStack is recorded here. It is switched off
        // before it is unmapped, or a signal could be delivered onto memory that is gone.
        if (base == nullptr) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(base, size);
    }
};
thread_local AltStack t_altStack;

struct ThreadStart {
    void* (*routine)(void*);
    void* argument;
};

void* StartWithSignalStack(void* raw) {
    // Copied and freed before the routine runs, because a routine that ends through pthread_exit
    // does not return here.
    const ThreadStart start = *static_cast<ThreadStart*>(raw);
    std::free(raw);
    EnsureAlternateSignalStack();
    return start.routine(start.argument);
}

}  // namespace

bool IsFatalSignal(int signalNumber) {
    switch (signalNumber) {
    case SIGSEGV:
    case SIGBUS:
    case SIGFPE:
    case SIGILL:
    case SIGABRT:
    case SIGTRAP: return true;
    default: return false;
    }
}

int RealSigaction(int signalNumber, const struct sigaction* action, struct sigaction* previous) {
    const SigactionFunction next = NextSigaction();
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return next(signalNumber, action, previous);
}

bool LockFatalSignalHandlers() {
    if (NextSigaction() == nullptr || NextSignal() == nullptr) return false;
    g_locked.store(true);
    return true;
}

void EnsureAlternateSignalStack() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // One page is added for the guard: with 4096-byte pages, 262144 + 4096 = 266240 bytes are
    // mapped and the usable stack starts 4096 bytes in. The stack grows downwards, so running past
    // its end reaches the guard page first.
    const size_t size = kAltStackSize + page;
    void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) return;
    ::mprotect(base, page, PROT_NONE);  // guard page below the stack
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(base) + page;
    stack.ss_size = kAltStackSize;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(base, size);
        return;
    }
    t_altStack.base = base;
    t_altStack.size = size;
}

}  // namespace crash

extern "C" {

int sigaction(int signalNumber, const struct sigaction* __restrict action,
              struct sigaction* __restrict previous) noexcept {
    // A null action only asks for the current handler and changes nothing, so it goes through even
    // when locked.
    if (action != nullptr && crash::g_locked.load() && crash::IsFatalSignal(signalNumber)) {
        if (previous != nullptr) {
            *previous = {};
            previous->sa_handler = SIG_DFL;
        }
        return 0;
    }
    return crash::RealSigaction(signalNumber, action, previous);
}

sighandler_t signal(int signalNumber, sighandler_t handler) noexcept {
    // SIG_DFL reads as success with a default previous handler; SIG_ERR would tell the caller that
    // the call had failed.
    if (crash::g_locked.load() && crash::IsFatalSignal(signalNumber)) return SIG_DFL;
    const crash::SignalFunction next = crash::NextSignal();
    if (next == nullptr) {
        errno = ENOSYS;
        return SIG_ERR;
    }
    return next(signalNumber, handler);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                   void* argument) noexcept {
    const crash::PthreadCreateFunction next = crash::NextPthreadCreate();
    if (next == nullptr) return EAGAIN;
    // On the heap because the new thread may read it after this call has returned.
    // StartWithSignalStack frees it; if no thread was started, it is freed here.
    auto* start = static_cast<crash::ThreadStart*>(std::malloc(sizeof(crash::ThreadStart)));
    if (start == nullptr) return EAGAIN;
    *start = {routine, argument};
    const int result = next(thread, attributes, crash::StartWithSignalStack, start);
    if (result != 0) std::free(start);
    return result;
}

}  // extern "C"

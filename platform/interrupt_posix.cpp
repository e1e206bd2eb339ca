#include "platform/interrupt.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace platform {
namespace {

volatile sig_atomic_t g_interrupt = 0;
int g_wake[2] = {-1, -1};

// A few files at once per thread that writes: a texture, its copy, a preview. Each slot is claimed
// by one thread and published once its path is in place. Zero is free, so neither array needs
// initialising at start, and the paths' pages are touched only when used.
constexpr int kSlots = 64;
enum : int { kFree = 0, kClaimed, kPublished };
std::atomic<int> g_states[kSlots];
char g_paths[kSlots][PATH_MAX];

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

[[noreturn]] void EndNow(int signal) {
    // Files go first, since _exit runs no destructors or exit handlers that could remove them.
    // SIGINT, number 2, gives status 130.
    RemoveTemporaryFilesNow();
    ::_exit(128 + signal);
}

void Wake() {
    if (g_wake[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(g_wake[1], &byte, 1);
    }
}

void OnRunInterrupt(int signal) {
    // A stop asked for by RequestStopNow counts as the first interrupt, so one signal after it
    // ends the process.
    if (g_interrupt != 0) EndNow(signal);
    g_interrupt = signal;
    Wake();
}

void OnWorkerInterrupt(int signal) { EndNow(signal); }

void Install(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    // Blocks the other two signals while a handler runs, so none can cut in between its test and
    // its setting of the flag.
    for (const int s : kInterrupts) sigaddset(&action.sa_mask, s);
    for (const int s : kInterrupts) {
        // What was ignored when the program started (nohup, a background job) stays ignored.
        struct sigaction before {};
        if (::sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        ::sigaction(s, &action, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, nullptr);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace

void CatchInterrupts() {
    if (g_wake[0] < 0 && ::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
    Install(OnRunInterrupt);
}

void EndOnInterrupts() { Install(OnWorkerInterrupt); }

const volatile sig_atomic_t* InterruptFlag() { return &g_interrupt; }

void ClearStopNow() {
    if (g_interrupt == kStopNow) g_interrupt = 0;
}

void RequestStopNow() {
    if (g_interrupt == 0) g_interrupt = kStopNow;
    Wake();
}

int InterruptFd() { return g_wake[0]; }

// Any thread may register; a handler reads only published slots.
int RegisterTemporaryFile(const char* path) {
    const size_t length = std::strlen(path);
    if (length >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int free = kFree;
        if (!g_states[i].compare_exchange_strong(free, kClaimed)) continue;
        std::memcpy(g_paths[i], path, length + 1);
        g_states[i].store(kPublished);
        return i;
    }
    return -1;
}

void ForgetTemporaryFile(int slot) {
    if (slot < 0 || slot >= kSlots) return;
    g_states[slot].store(kFree);
}

void RemoveTemporaryFilesNow() {
    for (int i = 0; i < kSlots; ++i) {
        if (g_states[i].load() == kPublished) ::unlink(g_paths[i]);
    }
}

}  // namespace platform

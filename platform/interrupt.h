// Interrupts and the temporary files they must not leave behind. In a run's own process the first
// SIGINT, SIGTERM or SIGHUP is only noted (InterruptFlag, and a descriptor that turns readable, for
// a poll to wake on), so the run can stop cleanly; a second one removes every temporary file the
// process has registered and ends it at once with status 128 + the signal. A worker process ends on
// the first. Temporary files register while they exist; removal from a handler is
// async-signal-safe. A closed standard output (SIGPIPE) and a file size limit (SIGXFSZ) turn into
// failed writes instead of killing the process.
#pragma once

#include <csignal>

namespace platform {

void CatchInterrupts();  // the run's process
void EndOnInterrupts();  // a worker process

// The first interrupt's signal number, 0 until one came; kStopNow when the program asked for the
// same stop itself (RequestStopNow: the dialog closing during a run).
constexpr sig_atomic_t kStopNow = -1;
const volatile sig_atomic_t* InterruptFlag();
inline int InterruptSignal() { return *InterruptFlag(); }
void RequestStopNow();
// A request of the program's own is for the run under way only: the next run starts without it.
void ClearStopNow();
// Readable once an interrupt came; -1 before CatchInterrupts.
int InterruptFd();

// A slot for path while the file exists (-1: no room; the file is then not covered), and back;
// from any thread.
int RegisterTemporaryFile(const char* path);
void ForgetTemporaryFile(int slot);
// Removes every registered file; safe in a signal handler.
void RemoveTemporaryFilesNow();

}  // namespace platform

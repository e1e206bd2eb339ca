// The process-wide signal plumbing under the crash reporter. The executable defines
// pthread_create, sigaction and signal in front of the C library's (every library calls them
// through the executable's definitions): each new thread gets an alternate signal stack, so a
// stack overflow can still be reported, and once the fatal signals' handlers are locked, nobody can
// replace them.
#pragma once

#include <csignal>

namespace crash {

// SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP.
bool IsFatalSignal(int signalNumber);

// The C library's sigaction, past the lock.
int RealSigaction(int signalNumber, const struct sigaction* action, struct sigaction* previous);

// Locks the fatal signals' handlers as they are now. False if the C library's functions cannot be
// found, in which case nothing is locked.
bool LockFatalSignalHandlers();

// Gives the calling thread an alternate signal stack unless it has one.
void EnsureAlternateSignalStack();

}  // namespace crash

// Crash reporter: turns a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP) on any
// thread, a C++ exception that nobody catches, and std::terminate into one report per process: the
// exception code, time, executable and user, memory figures, fault address, registers and call
// stack, echoed line by line to standard output between "<< Exception Start >>" and
// "<< Exception End >>" and shown in the "KVNTexkiln : Error" dialog when a display is available.
// "&Quit" ends the process at once with status 0; without a dialog the process ends with
// CrashExitStatus. No file is written.
//
// The entry first hands a call of the report helper to it (report_helper.h:
//   if (IsReportHelperCall(argc, argv)) RunReportHelper(argv);   // after SetCrashDialogRunner
// ), then installs the reporter, only when no debugger is attached, in this order:
//   InitCrashSymbols(); InstallTopLevelExceptionFilter(); LockExceptionFilter();
//   status = RunGuarded(run, context);    // the application's run, message "Exception"
//   if (SymbolsReady()) ReleaseCrashSymbols();
// Faults elsewhere (other threads, outside the run) are reported as "Unhandled Exception".
#pragma once

#include <string>

namespace crash {

// The choices of the error dialog, as the function that shows it returns them.
constexpr int kCrashDialogQuit = 2;
constexpr int kCrashDialogDebug = 5;

// The function that shows the error dialog (crash_dialog.h's RunCrashDialog, or one that loads
// it first): the report helper calls it with the report, in a process of its own. The program sets
// it before InitCrashSymbols; without one, no dialog is shown.
using CrashDialogRunner = int (*)(const std::string& report, bool debugEnabled);
void SetCrashDialogRunner(CrashDialogRunner runner);

// Whether a window would be seen: a display is set (DISPLAY or WAYLAND_DISPLAY) or Qt is told to
// use a platform of its own, other than "offscreen" and "minimal", which draw nowhere.
bool DisplayAvailable();

// Whether a debugger traces the process (TracerPid in /proc/self/status). Asked once; the answer
// holds for the rest of the process. An unreadable answer counts as attached.
bool IsDebuggerAttached();

// Prepares the report helper process that looks up symbol names and source lines and shows the
// dialog (it starts when a report first needs it); sets the symbols-ready flag when it can.
void InitCrashSymbols();
bool SymbolsReady();
// Ends the report helper and clears the flag.
void ReleaseCrashSymbols();

// Installs the fatal-signal handlers (on an alternate signal stack for the calling thread and for
// every thread created after it) and the terminate handler.
void InstallTopLevelExceptionFilter();

// From now on, no later sigaction() or signal() call in the process can replace the handlers of
// the fatal signals: such calls change nothing and report that no handler was installed before.
// Returns whether the lock is in place.
bool LockExceptionFilter();

// Runs run(context) as the application's run: a fault on this thread while it runs, or a C++
// exception escaping it, is reported with the message "Exception". The report is taken where the
// exception was thrown, before anything unwinds.
int RunGuarded(int (*run)(void* context), void* context) noexcept;

// The exit status of a crash that showed no dialog (no display, or the dialog could not be shown):
// 128 + the signal number, and 128 + SIGABRT for a C++ exception or std::terminate, as a shell
// reports a process killed by that signal.
int CrashExitStatus(int signalNumber);

}  // namespace crash

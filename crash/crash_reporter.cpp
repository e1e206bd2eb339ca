#include "crash/crash_reporter.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <pthread.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include "crash/crash_report.h"
#include "crash/proc_info.h"
#include "crash/report_helper.h"
#include "crash/signal_plumbing.h"
#include "crash/stack_walk.h"

namespace crash {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};
// Writing the report can wait on a lock the failing code held (the time zone's, the loader's);
// past this many seconds the alarm's default action ends the process rather than leave it hanging.
constexpr unsigned kReportSeconds = 90;

bool g_symbolsReady = false;
bool g_debuggerAsked = false;
bool g_debuggerAttached = false;
bool g_displayAvailable = false;
std::atomic<pid_t> g_guardedThread{0};
std::atomic<pid_t> g_reportingThread{0};
char g_exceptionText[512];
uint64_t g_terminateFrames[kMaxFrames];

pid_t CurrentThread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

const char* MessageForThisThread() {
    const pid_t guarded = g_guardedThread.load();
    return guarded != 0 && guarded == CurrentThread() ? "Exception" : "Unhandled Exception";
}

// The first failing thread writes the report; a thread that fails meanwhile waits for the end of
// the process, which that report brings. A fault of the reporting thread itself ends the step it
// was in, or, outside any step, the process.
void EnterReport(int exitStatus) {
    const pid_t self = CurrentThread();
    pid_t expected = 0;
    if (g_reportingThread.compare_exchange_strong(expected, self)) {
        // A reader that went away must not kill the process halfway through its report.
        sigset_t brokenPipe;
        sigemptyset(&brokenPipe);
        sigaddset(&brokenPipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
        ::alarm(kReportSeconds);
        return;
    }
    if (expected == self) {
        ResumeAfterNestedFault();
        ::_exit(exitStatus);
    }
    for (;;) ::pause();
}

// Shows the report (writing it first if need be). Returns 0 only when the user chose "&Debug";
// otherwise the process ends here.
int ShowCrashReport(const CrashInfo& info, const char* message) {
    WriteCrashReport(info, message);
    ::alarm(0);  // the user takes the time they need
    DialogVerdict verdict = DialogVerdict::kNotShown;
    if (g_displayAvailable && ReportHelperRunning()) {
        verdict = ShowReportDialog(ReportText(), ReportLength(), IsDebuggerAttached());
    }
    if (verdict == DialogVerdict::kDebug) return 0;
    // A report nobody saw must not look like success to the caller of the process.
    ::_exit(verdict == DialogVerdict::kQuit ? 0 : info.exitStatus);
}

void TopLevelExceptionFilter(int signalNumber, siginfo_t* signal, void* rawContext) {
    EnterReport(CrashExitStatus(signalNumber));
    auto* context = static_cast<ucontext_t*>(rawContext);
    const greg_t* registers = context->uc_mcontext.gregs;
    SignalFacts facts;
    facts.signalNumber = signalNumber;
    facts.signalCode = signal->si_code;
    facts.faultAddress = reinterpret_cast<uint64_t>(signal->si_addr);
    facts.instructionPointer = static_cast<uint64_t>(registers[REG_RIP]);
    facts.stackPointer = static_cast<uint64_t>(registers[REG_RSP]);
    facts.trapNumber = static_cast<uint64_t>(registers[REG_TRAPNO]);
    facts.errorCode = static_cast<uint64_t>(registers[REG_ERR]);
    CrashInfo info;
    info.hasRecord = true;
    info.record = RecordForSignal(facts);
    info.registers = RegistersOf(*context, true);
    info.signalContext = context;
    info.exitStatus = CrashExitStatus(signalNumber);
    if (ShowCrashReport(info, MessageForThisThread()) == 0) {
        // "&Debug": the default action takes the signal when the faulting code runs again.
        struct sigaction fallback{};
        fallback.sa_handler = SIG_DFL;
        RealSigaction(signalNumber, &fallback, nullptr);
    }
}

// The exception's own text (what()) without copying or allocating: rethrown in place.
const char* CurrentExceptionText() {
    g_exceptionText[0] = '\0';
    try {
        throw;
    } catch (const std::exception& exception) {
        const char* text = exception.what();
        size_t i = 0;
        for (; text != nullptr && text[i] != '\0' && i + 1 < sizeof g_exceptionText; ++i) g_exceptionText[i] = text[i];
        g_exceptionText[i] = '\0';
    } catch (...) {
    }
    return g_exceptionText;
}

[[noreturn]] void OnTerminate() {
    // std::terminate without an exception ends as abort() does, in the SIGABRT report.
    if (!std::current_exception()) std::abort();
    const int exitStatus = CrashExitStatus(SIGABRT);
    EnterReport(exitStatus);
    ucontext_t context;
    ::getcontext(&context);
    CrashInfo info;
    info.hasRecord = true;
    info.record.code = kCppException;
    info.record.address = static_cast<uint64_t>(context.uc_mcontext.gregs[REG_RIP]);
    info.exceptionName = CurrentExceptionText();
    info.registers = RegistersOf(context, false);
    info.frames = g_terminateFrames;
    info.frameCount = WalkCurrentStack(g_terminateFrames, kMaxFrames);
    info.exitStatus = exitStatus;
    ShowCrashReport(info, MessageForThisThread());
    std::abort();  // "&Debug"
}

}  // namespace

bool DisplayAvailable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && platform[0] != '\0') {
        // The platform's name ends at its first option.
        const size_t length = std::strcspn(platform, ":");
        const auto named = [&](const char* name) {
            return std::strlen(name) == length && std::strncmp(platform, name, length) == 0;
        };
        return !named("offscreen") && !named("minimal");
    }
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') return true;
    }
    return false;
}

bool IsDebuggerAttached() {
    if (!g_debuggerAsked) {
        char status[4096];
        const bool readable = ReadSmallFile("/proc/self/status", status, sizeof status) > 0;
        g_debuggerAttached = !readable || StatusShowsTracer(status);
        g_debuggerAsked = true;
    }
    return g_debuggerAttached;
}

void InitCrashSymbols() {
    if (!g_symbolsReady) g_symbolsReady = PrepareReportHelper();
}

bool SymbolsReady() { return g_symbolsReady; }

void ReleaseCrashSymbols() {
    StopReportHelper();
    g_symbolsReady = false;
}

void InstallTopLevelExceptionFilter() {
    PrepareCrashReport();
    g_displayAvailable = DisplayAvailable();
    EnsureAlternateSignalStack();
    struct sigaction action{};
    action.sa_sigaction = TopLevelExceptionFilter;
    // No deferral: a fault inside the reporter must reach it again to be skipped.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : kFatalSignals) RealSigaction(signalNumber, &action, nullptr);
    std::set_terminate(OnTerminate);
}

bool LockExceptionFilter() { return LockFatalSignalHandlers(); }

int RunGuarded(int (*run)(void* context), void* context) noexcept {
    g_guardedThread.store(CurrentThread());
    const int status = run(context);
    g_guardedThread.store(0);
    return status;
}

int CrashExitStatus(int signalNumber) { return 128 + signalNumber; }

}  // namespace crash

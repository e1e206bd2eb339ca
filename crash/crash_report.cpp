/*
 * Writes the crash report as lines that go both to standard output and into a static buffer, which
 * is read back through ReportText and ReportLength. PrepareCrashReport has to run at installation,
 * while the process is still sound; WriteCrashReport later writes the sections in a fixed order.
 * The header, the fault address and the call stack run inside Guarded, which leaves a jump target
 * in g_recovery. When the reporting thread faults again, the signal handler calls
 * ResumeAfterNestedFault, which jumps there, and the next section follows. None of this state is
 * locked: it relies on EnterReport letting one thread at a time report.
 */
#include "crash/crash_report.h"

#include <cerrno>
#include <climits>
#include <csetjmp>
#include <csignal>
#include <cstdarg>
#include <ctime>
#include <pwd.h>
#include <sys/uio.h>
#include <unistd.h>

#include "crash/crash_reporter.h"
#include "crash/fixed_format.h"
#include "crash/module_map.h"
#include "crash/proc_info.h"
#include "crash/report_helper.h"
#include "crash/stack_walk.h"

namespace crash {
namespace {

constexpr size_t kLineSize = 2000;
constexpr size_t kReportSize = 65536;
constexpr const char* kStartMarker = "<< Exception Start >>\n";
constexpr const char* kEndMarker = "<< Exception End >>\n";
// A source column starts after the address columns and room for the function part.
constexpr int kSourceColumn = 81;

char g_report[kReportSize];
size_t g_reportLength = 0;
bool g_reportWritten = false;

// Points into the stack frame of a running Guarded call, so it must be put back before that call
// returns. It is volatile because a signal handler reads it.
sigjmp_buf* volatile g_recovery = nullptr;  // the innermost report step in progress
char g_userName[200] = "Unknown";

// Frames and their places live here rather than on the (alternate) signal stack.
static_assert(kMaxFrames <= kMaxLocatedAddresses, "every frame of a call stack gets its module");
uint64_t g_frames[kMaxFrames];
ModuleLocation g_locations[kMaxFrames];
SymbolQuery g_queries[kMaxFrames];

size_t TextLength(const char* text) {
    size_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

// Repeats after partial writes and interrupted calls until everything is out or the output fails.
void WriteAll(const char* text, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // no standard output: the echo is lost
        text += n;
        length -= static_cast<size_t>(n);
    }
}

void Echo(const char* text, size_t length) {
    // One writev sends the markers and the line together, so output of other threads is less
    // likely to come between them.
    iovec pieces[3] = {{const_cast<char*>(kStartMarker), TextLength(kStartMarker)},
                       {const_cast<char*>(text), length},
                       {const_cast<char*>(kEndMarker), TextLength(kEndMarker)}};
    const size_t total = pieces[0].iov_len + pieces[1].iov_len + pieces[2].iov_len;
    ssize_t n;
    do {
        n = ::writev(STDOUT_FILENO, pieces, 3);
    } while (n < 0 && errno == EINTR);
    if (n < 0 || static_cast<size_t>(n) == total) return;
    // A short write (a full pipe): finish piece by piece.
    size_t done = static_cast<size_t>(n);
    // done counts the bytes already written, across the pieces. If 30 bytes went out, the 22 of
    // the start marker are skipped, the remaining 8 are skipped in a longer line, and the end
    // marker is then written whole.
    for (const iovec& piece : pieces) {
        if (done >= piece.iov_len) {
            done -= piece.iov_len;
            continue;
        }
        WriteAll(static_cast<const char*>(piece.iov_base) + done, piece.iov_len - done);
        done = 0;
    }
}

// Runs one report step; a fault inside it ends that step only.
template <class Step>
void Guarded(Step step) {
    // sigsetjmp returns 0 at first and runs the step; after a fault the jump makes it return 1 and
    // the step is skipped. The jump runs no destructors, so a step must not hold objects that need
    // them. The argument 1 saves the signal mask as well, so the next step starts with the mask
    // this one had.
    sigjmp_buf recovery;
    sigjmp_buf* const outer = g_recovery;
    if (sigsetjmp(recovery, 1) == 0) {
        g_recovery = &recovery;
        step();
    }
    // Reached after a finished step and after a jump alike, so a nested step hands recovery back
    // to the one around it.
    g_recovery = outer;
}

void WriteTimeStamp() {
    // If the clock or the conversion fails, the stamp stays empty and the line is still written.
    char stamp[64] = "";
    timespec now{};
    std::tm local{};
    if (::clock_gettime(CLOCK_REALTIME, &now) == 0 && ::localtime_r(&now.tv_sec, &local) != nullptr) {
        FormatTimeStamp(local, stamp, sizeof stamp);
    }
    ReportPrintf("Error occurred at %s.\r\n", stamp);
}

void WriteHeader() {
    WriteTimeStamp();
    char executable[PATH_MAX];
    // readlink adds no terminator, so one byte is kept free for it.
    const ssize_t n = ::readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (n > 0) executable[n] = '\0';
    ReportPrintf("%s, run by %s.\r\n", n > 0 ? executable : "Unknown", g_userName);
    const MemoryFigures memory = ReadMemoryFigures();
    ReportPrintf("Process Memory : %6ld MB free out of %6ld MB total\r\n", memory.addressSpaceFree,
                 memory.addressSpaceTotal);
    ReportPrintf("Physical memory: %6ld MB free out of %6ld MB total\r\n", memory.physicalFree, memory.physicalTotal);
    ReportPrintf("Page(swap) file: %6ld MB free out of %6ld MB total\r\n", memory.swapFree, memory.swapTotal);
    if (memory.haveProcessCounters) {
        ReportPrintf("This exe is using %ld MB, peak use %ld MB\r\n\r\n", memory.workingSet, memory.peakWorkingSet);
    }
}

void WriteExceptionLine(const CrashInfo& info) {
    const ExceptionRecord& record = info.record;
    if (record.code == kAccessViolation) {
        // Only an access violation has a data address to show: a write to address 16 ends the line
        // with "WRITING to 0000000000000010h".
        ReportPrintf("Exception code: %08X (ACCESS VIOLATION) %s %016lXh\r\n", record.code,
                     record.isWrite ? "WRITING to" : "READING from", record.dataAddress);
    } else {
        const char* name = info.exceptionName != nullptr ? info.exceptionName : ExceptionName(record.code);
        ReportPrintf("Exception code: %08X %s\r\n", record.code, name);
    }
}

void WriteFaultAddress(const CrashInfo& info) {
    ModuleLocation location;
    LocateAddresses(&info.record.address, 1, &location);
    ReportPrintf("Fault address:  %016lX %02X:%08lX %s\r\n", info.record.address, location.section,
                 location.sectionOffset, location.path);
}

void WriteRegisters(const CpuRegisters& r) {
    ReportPrintf("\r\nRegisters:\r\n");
    ReportPrintf("RAX:%016lX\r\nRBX:%016lX\r\nRCX:%016lX\r\nRDX:%016lX\r\nRSI:%016lX\r\nRDI:%016lX\r\n"
                 "R8:%016lX\r\nR9:%016lX\r\nR10:%016lX\r\nR11:%016lX\r\n"
                 "R12:%016lX\r\nR13:%016lX\r\nR14:%016lX\r\nR15:%016lX\r\n",
                 r.rax, r.rbx, r.rcx, r.rdx, r.rsi, r.rdi, r.r8, r.r9, r.r10, r.r11, r.r12, r.r13, r.r14, r.r15);
    ReportPrintf("CS:RIP:%04X:%016lX\r\n", r.cs, r.rip);
    ReportPrintf("SS:RSP:%04X:%016lX  RBP:%016lX\r\n", r.ss, r.rsp, r.rbp);
    ReportPrintf("DS:%04X  ES:%04X  FS:%04X  GS:%04X\r\n", r.ds, r.es, r.fs, r.gs);
    ReportPrintf("Flags:%08X\r\n", r.flags);
}

// The format attribute stands on a declaration of its own because GCC does not accept it after the
// parameter list of a definition. The row passed in must be kLineSize bytes long, since the room
// left is computed from that constant.
size_t AppendFormat(char* row, size_t used, const char* format, ...) __attribute__((format(printf, 3, 4)));
size_t AppendFormat(char* row, size_t used, const char* format, ...) {
    va_list args;
    va_start(args, format);
    used += FixedFormatV(row + used, kLineSize - used, format, args);
    va_end(args);
    return used;
}

void WriteFrame(uint64_t pc, uint64_t returnAddress, const ModuleLocation& location, const SymbolAnswer& answer) {
    char row[kLineSize];
    // The two addresses and their gaps take 16 + 2 + 16 + 2 = 36 characters, which leaves 45 for
    // the function part before the padding ends at 81.
    size_t used = FixedFormat(row, sizeof row, "%016lX  %016lX  ", pc, returnAddress);
    if (answer.haveSymbol) {
        used = AppendFormat(row, used, "%s+0x%08lX", answer.name, answer.displacement);
    } else {
        used = AppendFormat(row, used, " %04X:%08lX %s", location.section, location.sectionOffset, location.path);
    }
    if (answer.haveLine) {
        // A second buffer is needed because row is itself an argument of the format. A row longer
        // than the source column is not cut there; it pushes the file name to the right.
        char padded[kLineSize];
        FixedFormat(padded, sizeof padded, "%-*s %s line %u\r\n", kSourceColumn, row, answer.file, answer.line);
        // The row goes through "%s" because symbol names and paths may contain percent signs.
        ReportPrintf("%s", padded);
    } else {
        AppendFormat(row, used, "\r\n");
        ReportPrintf("%s", row);
    }
}

size_t CollectFrames(const CrashInfo& info) {
    size_t count = 0;
    if (info.signalContext == nullptr) {
        // Frames taken beforehand are cut to kMaxFrames, the size of the static arrays.
        count = info.frameCount < kMaxFrames ? info.frameCount : kMaxFrames;
        for (size_t i = 0; i < count; ++i) g_frames[i] = info.frames[i];
        return count;
    }
    // The walk reads a stack that may be damaged, so it is a nested step. If it faults, count has
    // not been assigned and stays 0, and the rest of WriteCallStack goes on with an empty list.
    Guarded([&] { count = WalkSignalStack(info.signalContext, g_frames, kMaxFrames); });
    return count;
}

void WriteCallStack(const CrashInfo& info) {
    ReportPrintf("\r\nCall stack:\r\n");
    ReportPrintf("Address           Return            Function            SourceFile\r\n");
    const size_t count = CollectFrames(info);
    LocateAddresses(g_frames, count, g_locations);
    // Only the faulting instruction of a signal is an exact pc; the others are return addresses.
    size_t queries = 0;
    // Only frames with a module address are asked about, and the answers are read back below in
    // the same order. With frames 0, 1 and 2, of which 1 has no module address, two queries go out
    // and the answers belong to 0 and 2.
    for (size_t i = 0; i < count; ++i) {
        if (!g_locations[i].haveModuleAddress) continue;
        g_queries[queries++] = {g_locations[i].path, g_locations[i].moduleAddress,
                                !(i == 0 && info.signalContext != nullptr)};
    }
    // All queries are sent before the first answer is read.
    bool helperAnswers = queries > 0 && SendSymbolQueries(g_queries, queries);
    for (size_t i = 0; i < count; ++i) {
        SymbolAnswer answer;
        // A frame without a query must not read an answer, or every later one would go to the
        // wrong frame. After the first failed read no more are tried; the remaining frames are
        // printed with module and offset only.
        if (g_locations[i].haveModuleAddress && helperAnswers && !ReceiveSymbolAnswer(&answer)) {
            helperAnswers = false;
            answer = SymbolAnswer{};
        }
        // The return column shows the next frame's address, and 0 for the last frame.
        WriteFrame(g_frames[i], i + 1 < count ? g_frames[i + 1] : 0, g_locations[i], answer);
    }
}

}  // namespace

CpuRegisters RegistersOf(const ucontext_t& context, bool fromSignal) {
    const greg_t* g = context.uc_mcontext.gregs;
    CpuRegisters r;
    r.rax = static_cast<uint64_t>(g[REG_RAX]);
    r.rbx = static_cast<uint64_t>(g[REG_RBX]);
    r.rcx = static_cast<uint64_t>(g[REG_RCX]);
    r.rdx = static_cast<uint64_t>(g[REG_RDX]);
    r.rsi = static_cast<uint64_t>(g[REG_RSI]);
    r.rdi = static_cast<uint64_t>(g[REG_RDI]);
    r.r8 = static_cast<uint64_t>(g[REG_R8]);
    r.r9 = static_cast<uint64_t>(g[REG_R9]);
    r.r10 = static_cast<uint64_t>(g[REG_R10]);
    r.r11 = static_cast<uint64_t>(g[REG_R11]);
    r.r12 = static_cast<uint64_t>(g[REG_R12]);
    r.r13 = static_cast<uint64_t>(g[REG_R13]);
    r.r14 = static_cast<uint64_t>(g[REG_R14]);
    r.r15 = static_cast<uint64_t>(g[REG_R15]);
    r.rip = static_cast<uint64_t>(g[REG_RIP]);
    r.rsp = static_cast<uint64_t>(g[REG_RSP]);
    r.rbp = static_cast<uint64_t>(g[REG_RBP]);
    // Segment registers do not change in user mode, so the current ones are the faulting ones;
    // a signal frame also carries cs, fs and gs (and ss on newer kernels).
    uint16_t cs, ss, ds, es, fs, gs;
    asm volatile("mov %%cs, %0\n\tmov %%ss, %1\n\tmov %%ds, %2\n\t"
                 "mov %%es, %3\n\tmov %%fs, %4\n\tmov %%gs, %5"
                 : "=r"(cs), "=r"(ss), "=r"(ds), "=r"(es), "=r"(fs), "=r"(gs));
    r.cs = cs;
    r.ss = ss;
    r.ds = ds;
    r.es = es;
    r.fs = fs;
    r.gs = gs;
    if (fromSignal) {
        r.flags = static_cast<uint32_t>(g[REG_EFL]);
        // REG_CSGSFS packs several segment registers into one value with cs in the low 16 bits, so
        // the cast keeps just cs: 0x002B000000000033 gives 0x0033.
        const uint64_t segments = static_cast<uint64_t>(g[REG_CSGSFS]);
        r.cs = static_cast<uint16_t>(segments);
    } else {
        uint64_t flags;
        asm volatile("pushfq\n\tpop %0" : "=r"(flags));
        r.flags = static_cast<uint32_t>(flags);
    }
    return r;
}

void ReportPrintf(const char* format, ...) {
    char line[kLineSize];
    va_list args;
    va_start(args, format);
    const size_t length = FixedFormatV(line, sizeof line, format, args);
    va_end(args);
    // The echo comes before the copy and does not depend on the room in the buffer, so standard
    // output still gets lines that the stored text has to cut or drop.
    Echo(line, length);
    // One byte is reserved for the terminator, so g_reportLength never passes kReportSize - 1 and
    // the subtraction cannot wrap. With 65,530 characters stored the room is 5, and a line of 20
    // keeps its first 5.
    const size_t room = kReportSize - 1 - g_reportLength;
    const size_t stored = length < room ? length : room;
    for (size_t i = 0; i < stored; ++i) g_report[g_reportLength + i] = line[i];
    g_reportLength += stored;
    // Terminating after each line keeps ReportText() a valid string even when a later step is
    // abandoned.
    g_report[g_reportLength] = '\0';
}

void WriteCrashReport(const CrashInfo& info, const char* message) {
    if (g_reportWritten) return;
    // Set before the first line, so a call made while the report is still being written does not
    // start a second one.
    g_reportWritten = true;
    ReportPrintf("---- KVNTexkiln Log File ----\r\n");
    ReportPrintf("//=====================================================\r\n");
    if (info.hasRecord) WriteExceptionLine(info);
    if (message != nullptr && message[0] != '\0') ReportPrintf("Message :  %s\r\n", message);
    // The steps are guarded one by one: a fault in the header still lets the fault address and the
    // call stack be written.
    Guarded([] { WriteHeader(); });
    Guarded([&] { WriteFaultAddress(info); });
    // Without the report helper the report ends here, with neither registers nor a call stack.
    if (!SymbolsReady()) return;
    WriteRegisters(info.registers);
    Guarded([&] { WriteCallStack(info); });
    ReportPrintf("\r\n");
}

const char* ReportText() { return g_report; }
size_t ReportLength() { return g_reportLength; }

void ResumeAfterNestedFault() {
    // This leaves the nested signal handler by jumping back into Guarded, which then restores
    // g_recovery itself.
    if (g_recovery != nullptr) siglongjmp(*g_recovery, 1);
}

void PrepareCrashReport() {
    // Both need the heap or locks the first time, so they are done while the process is sound.
    ::tzset();
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    // On a failed lookup or an empty name, g_userName keeps its initial "Unknown".
    if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && found->pw_name[0] != '\0') {
        // The name is copied because pw_name points into the local buffer, which ends with this
        // function.
        FixedFormat(g_userName, sizeof g_userName, "%s", found->pw_name);
    }
}

}  // namespace crash
